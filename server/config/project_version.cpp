#include "server/config/project_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include "server/config/folders.h"

namespace tarnwick::monitor {
namespace {

QString read_version(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("VERSION")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

QString load_project_version(const QString& default_version, const std::optional<QString>& root,
                             const std::optional<QString>& runtime_root)
{
    QStringList candidates;
    if (runtime_root) {
        candidates << *runtime_root;
    } else if (packaged_runtime()) {
        const QString exe_dir = program_dir();
        candidates << exe_dir << exe_dir + QStringLiteral("/_internal") << exe_dir;
    }
    candidates << (root ? *root : project_root());
    for (const QString& folder : candidates) {
        const QString version = read_version(folder);
        if (!version.isEmpty())
            return version;
    }
    return default_version;
}

} // namespace tarnwick::monitor
