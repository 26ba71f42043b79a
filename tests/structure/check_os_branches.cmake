# Refuses operating-system branches outside platform/: a preprocessor condition on a system's macro
# in protocol/, agent/ or server/ belongs in a platform service instead.
#   cmake -DROOT=<tree> -P check_os_branches.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/violations.cmake)

if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "ROOT must name the source tree")
endif()

set(checked_roots protocol agent server)
set(condition "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)[ \t(]")
set(system_macro "(_WIN32|_WIN64|Q_OS_[A-Z0-9_]+|__linux|__gnu_linux__|__APPLE__|__MACH__|__unix|__MINGW|__CYGWIN__|_MSC_VER|(^|[^A-Za-z0-9_])WIN32([^A-Za-z0-9_]|$))")

set(violations "")
foreach(root IN LISTS checked_roots)
  if(NOT IS_DIRECTORY "${ROOT}/${root}")
    continue()
  endif()
  file(GLOB_RECURSE sources "${ROOT}/${root}/*.cpp" "${ROOT}/${root}/*.h")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown "${ROOT}" "${source}")
    file(STRINGS "${source}" lines REGEX "${condition}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "//.*$" "" code "${line}")
      if(code MATCHES "${system_macro}")
        string(STRIP "${line}" shown_line)
        list(APPEND violations "${shown}: OS branch outside platform/: ${shown_line}")
      endif()
    endforeach()
  endforeach()
endforeach()

tarnwick_report_violations("Operating-system branches outside platform/" "Every OS branch lives in platform/" ${violations})
