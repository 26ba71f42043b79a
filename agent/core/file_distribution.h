#pragma once

// Writing the files a distribution command carries under one destination folder.

#include <QString>

#include "protocol/json.h"

namespace tarnwick::agent {

// A relative path that always lies under the destination: parts split at "/" and "\" (a drive or
// share prefix is one part), blanks trimmed and outer dots stripped from each part, empty parts
// dropped, runs of < > : " / \ | ? * made "_", joined with "/"; "file" when nothing is left.
QString safe_relative_path(const QString& relative_path);

// The distribute_files command: the destination from `destination_dir` ("~" is the home folder;
// empty gives the home folder's Downloads, "Tarnwick Files"), each entry of `files` written there,
// existing targets kept unless `replace_existing`. Failures become skipped items.
Json distribute_files_under(const Json& params);

} // namespace tarnwick::agent
