# Install rules and Debian packages of the packaged build: each program in a folder of its own
# under <prefix>/lib/tarnwick-tcp with its style sheets, icons and artwork beside it, the version
# file where each program looks for it, commands in <prefix>/bin, desktop entries and icons.
#   cmake --install BUILD [--prefix DIR]      (or DESTDIR=STAGING cmake --install BUILD)
#   cpack --config BUILD/CPackConfig.cmake    tarnwick-tcp-agent and tarnwick-tcp-monitor .deb

if(NOT TARNWICK_PACKAGED)
  # A development build reads its files from the source tree; installing it would break that.
  install(CODE "message(FATAL_ERROR \"Only a packaged build installs: configure with -DTARNWICK_PACKAGED=ON\")")
  return()
endif()

set(agent_dir ${TARNWICK_INSTALL_AGENT_DIR})
set(monitor_dir ${TARNWICK_INSTALL_MONITOR_DIR})

# The version file: the agent reads it in the parent of its program folder, the console beside its
# program.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/VERSION "${PROJECT_VERSION}\n")

# The agent, its developer console, style sheet and artwork.
install(TARGETS tarnwick-agent tarnwick_agent_dev_console RUNTIME DESTINATION ${agent_dir} COMPONENT agent)
install(FILES ${TARNWICK_AGENT_PROGRAM_DIR}/styles/default.qss DESTINATION ${agent_dir}/styles COMPONENT agent)
install(FILES ${TARNWICK_AGENT_PROGRAM_DIR}/assets/icons/tarnwick-agent.svg
        DESTINATION ${agent_dir}/assets/icons COMPONENT agent)
install(FILES ${TARNWICK_AGENT_PROGRAM_DIR}/assets/lock.png ${TARNWICK_AGENT_PROGRAM_DIR}/assets/giphy.gif
        DESTINATION ${agent_dir}/assets COMPONENT agent)
install(FILES ${PROJECT_BINARY_DIR}/packaging/VERSION DESTINATION ${TARNWICK_INSTALL_APPDIR} COMPONENT agent)

# The console and its connect-mode window, which share the style sheets and icons.
install(TARGETS tarnwick-monitor tarnwick-monitor-connect RUNTIME DESTINATION ${monitor_dir} COMPONENT console)
install(FILES ${PROJECT_SOURCE_DIR}/server/styles/light_styles.qss ${PROJECT_SOURCE_DIR}/server/styles/styles.qss
        DESTINATION ${monitor_dir}/styles COMPONENT console)
foreach(icon tarnwick-monitor nav-overview nav-devices nav-files nav-sessions nav-settings)
  install(FILES ${PROJECT_SOURCE_DIR}/server/assets/icons/${icon}.svg DESTINATION ${monitor_dir}/assets/icons
          COMPONENT console)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/VERSION DESTINATION ${monitor_dir} COMPONENT console)

# Commands: links from <prefix>/bin to the programs (each program finds its files through its real
# path).
set(link_dir ${PROJECT_BINARY_DIR}/packaging/bin)
file(MAKE_DIRECTORY ${link_dir})
foreach(entry "agent;tarnwick-agent;${agent_dir}" "agent;tarnwick_agent_dev_console;${agent_dir}"
              "console;tarnwick-monitor;${monitor_dir}" "console;tarnwick-monitor-connect;${monitor_dir}")
  list(GET entry 0 component)
  list(GET entry 1 program)
  list(GET entry 2 folder)
  file(CREATE_LINK ../${folder}/${program} ${link_dir}/${program} SYMBOLIC)
  install(FILES ${link_dir}/${program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endforeach()

# Desktop entries of the console and its connect-mode window, the agent's autostart entry, and the
# programs' icons for them.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarnwick-monitor.desktop
              ${PROJECT_SOURCE_DIR}/packaging/tarnwick-monitor-connect.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT console)
install(FILES ${PROJECT_SOURCE_DIR}/server/assets/icons/tarnwick-monitor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT console)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarnwick-agent-autostart.desktop
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart RENAME tarnwick-agent.desktop COMPONENT agent)
install(FILES ${PROJECT_SOURCE_DIR}/agent/ui/assets/tarnwick-agent.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT agent)

# Debian packages, one per program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick-tcp)
set(CPACK_PACKAGE_VENDOR "Morv Tech")
set(CPACK_PACKAGE_CONTACT "Morv Tech")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL agent console)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Installed without debugging sections; the exported symbols that name functions in crash logs stay.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_AGENT_PACKAGE_NAME tarnwick-tcp-agent)
set(CPACK_COMPONENT_AGENT_DESCRIPTION "Tarnwick TCP Agent, which lets the lab's console reach this PC
It runs in the tray of every lab PC, started at log-in, serves the lab's consoles and enforces
their policies. The administrator writes its provisioning.json (the shared token); without a
token it admits no console.")
# Icons are SVG, read through Qt's image plug-in.
set(CPACK_DEBIAN_AGENT_PACKAGE_DEPENDS "libqt6svg6")
# The autostart entry is the administrator's to change or remove: a configuration file of the package.
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/agent/conffiles)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME tarnwick-tcp-monitor)
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION "Tarnwick TCP Monitor, the console that controls the PCs of a teaching lab
Lab discovery, a live device map, screen lock, policies, timed sessions with attendance and
work submission, files, screenshots and screen stream, power and updates; and the connect-mode
window that serves PCs which connect to it.")
# The device map's menus draw colour emoji.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "libqt6svg6, fonts-noto-color-emoji")
# Without a Secret Service the console's token is not stored.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)

# What the install and the packages need built, without the tests.
add_custom_target(packaged_programs DEPENDS tarnwick-agent tarnwick_agent_dev_console tarnwick-monitor
                                            tarnwick-monitor-connect agent_ui_assets monitor_ui_assets)
