#include "agent/workers/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

#include "agent/workers/updater_download.h"
#include "agent/workers/updater_https.h"
#include "agent/core/command_params.h"
#include "platform/thread_entry.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"

namespace tarnwick::agent {
namespace {

constexpr qint64 CHUNK_BYTES = 262144;
// The manifest is a small record: anything larger is refused before it is held in memory.
constexpr qint64 MAX_MANIFEST_BYTES = 1024 * 1024;
constexpr qint64 MANIFEST_CHUNK_BYTES = 65536;
constexpr const char* MANIFEST_TOO_LARGE = "Update manifest is larger than 1 MiB";
constexpr const char* EXTERNAL_UPDATER = "TarnwickUpdater.exe";

Json text_report(const std::string& text)
{
    return Json{{"data", text}};
}

QString executable_folder()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

} // namespace

UUPDATER::UUPDATER(const Json& settings, const QString& base_folder, UpdaterOptions options, QObject* parent)
    : QObject(parent), settings_(updater_settings_from(settings)),
      base_folder_(base_folder.isEmpty()
                       ? (options.executable_folder.isEmpty() ? executable_folder() : options.executable_folder)
                       : base_folder),
      options_(std::move(options))
{
}

UUPDATER::~UUPDATER()
{
    stop();
    std::thread finishing;
    {
        std::lock_guard lock(run_mutex_);
        finishing = std::move(thread_);
    }
    if (finishing.joinable())
        finishing.join();
}

UpdaterSettings UUPDATER::settings() const
{
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

bool UUPDATER::enabled() const
{
    return settings().enabled;
}

std::string UUPDATER::version() const
{
    return settings().version;
}

void UUPDATER::update_config(const Json& changes)
{
    std::lock_guard lock(settings_mutex_);
    apply_update_changes(settings_, changes);
}

platform::InstallerLauncher& UUPDATER::launcher() const
{
    return options_.launcher ? *options_.launcher : platform::system_installer_launcher();
}

// ---- The loop thread.

bool UUPDATER::isRunning() const
{
    std::lock_guard lock(run_mutex_);
    return thread_alive_ && loop_wanted_;
}

void UUPDATER::start()
{
    std::lock_guard lock(run_mutex_);
    if (thread_alive_) {
        // A loop that is winding down after a stop goes on with a fresh pass instead.
        if (!loop_wanted_) {
            loop_wanted_ = true;
            ++starts_;
            running_ = true;
            wake_.notify_all();
        }
        return;
    }
    // The previous thread has left its body; joining it is immediate.
    if (thread_.joinable())
        thread_.join();
    loop_wanted_ = true;
    ++starts_;
    running_ = true;
    thread_alive_ = true;
    try {
        thread_ = platform::start_thread("updater", [this] { run(); });
    } catch (...) {
        thread_alive_ = false;
        loop_wanted_ = false;
        running_ = live_installs_ > 0;
        throw;
    }
}

void UUPDATER::stop()
{
    std::lock_guard lock(run_mutex_);
    loop_wanted_ = false;
    live_installs_ = 0;
    ++stops_;
    running_ = false;
    wake_.notify_all();
}

bool UUPDATER::loop_wanted(std::uint64_t pass) const
{
    std::lock_guard lock(run_mutex_);
    return loop_wanted_ && starts_ == pass;
}

void UUPDATER::run()
{
    for (;;) {
        std::uint64_t pass = 0;
        {
            std::lock_guard lock(run_mutex_);
            pass = starts_;
        }
        try {
            emit started(text_report("Updater running"));
            const UpdaterSettings s = settings();
            if (!s.enabled) {
                emit complete(text_report("Updater disabled by configuration"));
            } else if (s.version_url.empty()) {
                emit complete(text_report("Updater disabled: no version URL configured"));
            } else {
                while (loop_wanted(pass)) {
                    try {
                        const std::optional<Json> offer = check_once();
                        if (offer && settings().auto_install)
                            install_update(*offer);
                    } catch (const std::exception& e) {
                        emit error(text_report(std::string("update error: ") + e.what()));
                    }
                    const auto wait = settings().interval * options_.interval_second;
                    std::unique_lock lock(run_mutex_);
                    wake_.wait_for(lock, wait, [&] { return !(loop_wanted_ && starts_ == pass); });
                }
            }
        } catch (const std::exception& e) {
            // A failing receiver of a report must not end the thread unseen.
            try {
                emit error(text_report(std::string("update error: ") + e.what()));
            } catch (...) {
            }
        }
        std::lock_guard lock(run_mutex_);
        if (loop_wanted_ && starts_ != pass)
            continue; // started again while this pass ended
        loop_wanted_ = false;
        thread_alive_ = false;
        running_ = live_installs_ > 0;
        return;
    }
}

// ---- Checking.

std::optional<Json> UUPDATER::check_once()
{
    const UpdaterSettings s = settings();
    emit checking(text_report("Checking for updates from " + s.version_url));
    if (s.version_url.empty())
        throw std::runtime_error("No update manifest address is configured");

    std::unique_lock transfer(transfer_mutex_);
    remove_finished_installer_folders();
    HttpsGet get;
    get.url = s.version_url;
    get.label = "Manifest request";
    get.inactivity_timeout = options_.manifest_timeout;
    get.total_timeout = options_.manifest_timeout;
    get.chunk_size = MANIFEST_CHUNK_BYTES;
    QByteArray body;
    get.on_head = [](int status, qint64 announced) -> std::optional<std::string> {
        if (status != 200)
            return "Manifest request failed with HTTP " + std::to_string(status);
        if (announced > MAX_MANIFEST_BYTES)
            return std::string(MANIFEST_TOO_LARGE);
        return std::nullopt;
    };
    get.on_chunk = [&body](const QByteArray& chunk) -> std::optional<std::string> {
        if (body.size() + chunk.size() > MAX_MANIFEST_BYTES)
            return std::string(MANIFEST_TOO_LARGE);
        body += chunk;
        return std::nullopt;
    };
    const HttpsOutcome got = https_get(get);
    transfer.unlock();
    if (!got.refusal.empty())
        throw std::runtime_error(got.refusal);
    if (got.status != 0 && got.status != 200)
        throw std::runtime_error("Manifest request failed with HTTP " + std::to_string(got.status));
    if (!got.network_error.empty())
        throw std::runtime_error("Manifest request failed: " + got.network_error);

    const Json manifest = protocol::parse_json_text(std::string_view(body.constData(), body.size()));
    const ManifestOffer offered = read_manifest(manifest, s.app_url);
    if (!is_newer(offered.version, s.version)) {
        emit complete(text_report("No updates available. Current version: " + s.version));
        return std::nullopt;
    }
    Json offer = build_offer(offered);
    emit available(Json{{"data", offer}});
    return offer;
}

// ---- Installing.

std::uint64_t UUPDATER::begin_install()
{
    std::lock_guard lock(run_mutex_);
    ++live_installs_;
    running_ = true;
    return stops_.load();
}

void UUPDATER::end_install(std::uint64_t token)
{
    std::lock_guard lock(run_mutex_);
    // A stop during the installation already cleared the flag, and a stop always wins.
    if (stops_.load() != token)
        return;
    --live_installs_;
    running_ = loop_wanted_ || live_installs_ > 0;
}

QString UUPDATER::download(const Json& offer, std::uint64_t token)
{
    const std::string url = protocol::string_or(offer, "url");
    const std::string version = protocol::string_or(offer, "version");
    const std::lock_guard transfer(transfer_mutex_);
    const QString root = options_.temp_folder.isEmpty() ? QDir::tempPath() : options_.temp_folder;
    InstallerDownload file(root, installer_file_name(url));
    const std::string path = file.final_path_text();

    emit checking(text_report("Downloading update " + version + " from " + url));

    HttpsGet get;
    get.url = url;
    get.label = "Installer download";
    get.inactivity_timeout = options_.download_timeout;
    get.total_timeout = options_.download_total;
    get.min_bytes_per_second = options_.download_min_rate;
    get.chunk_size = CHUNK_BYTES;
    get.identity_encoding = true;
    get.cancelled = [this, token] { return stops_.load() != token; };
    qint64 announced = 0;
    get.on_head = [&announced](int status, qint64 length) -> std::optional<std::string> {
        if (status != 200)
            return "Installer request failed with HTTP " + std::to_string(status);
        announced = length;
        return std::nullopt;
    };
    get.on_chunk = [&](const QByteArray& chunk) -> std::optional<std::string> {
        if (auto refused = file.write(chunk, announced))
            return refused;
        emit downloaded(Json{{"data", download_progress(path, file.received(), announced)}});
        return std::nullopt;
    };
    const HttpsOutcome got = https_get(get);

    if (got.was_cancelled || stops_.load() != token)
        throw std::runtime_error("Update download was cancelled");
    if (!got.refusal.empty())
        throw std::runtime_error(got.refusal);
    if (!got.network_error.empty() && file.received() == 0)
        throw std::runtime_error("Installer request failed: " + got.network_error);
    if (file.received() == 0)
        throw std::runtime_error("Downloaded installer is empty");
    if (got.announced > 0 && got.announced != file.received())
        throw std::runtime_error("Incomplete installer download: expected " + std::to_string(got.announced) +
                                 " bytes, received " + std::to_string(file.received()));
    if (!got.network_error.empty())
        throw std::runtime_error("Installer download failed: " + got.network_error);
    const std::string expected = lower_ascii(trimmed(protocol::string_or(offer, "sha256")));
    if (!is_sha256_hex(expected))
        throw std::runtime_error("Update does not include a valid SHA-256 digest");
    if (file.hex_digest() != expected)
        throw std::runtime_error("Downloaded installer failed SHA-256 verification");
    file.finish();
    file.keep();
    return file.final_path();
}

void UUPDATER::install_update(const Json& offer)
{
    const std::uint64_t token = begin_install();
    try {
        const QString installer = download(offer, token);
        const std::string path = QDir::toNativeSeparators(installer).toStdString();
        platform::LaunchRequest request;
        request.program = path;
        request.arguments = installer_arguments(settings().silent);
        request.working_folder = QDir::toNativeSeparators(QFileInfo(installer).absolutePath()).toStdString();
        emit checking(text_report("Running installer: " + path));
        const platform::LaunchResult launched = launcher().launch_installer(request);
        if (launched.outcome != platform::LaunchResult::Outcome::started) {
            // Nothing runs the installer: its private folder goes.
            QDir(QFileInfo(installer).absolutePath()).removeRecursively();
            if (launched.outcome == platform::LaunchResult::Outcome::cancelled)
                throw std::runtime_error("Administrator approval for the update was cancelled");
            if (launched.elevated)
                throw std::runtime_error("Could not launch the update as administrator (code " +
                                         std::to_string(launched.code) + ", error " +
                                         std::to_string(launched.system_error) + ")");
            throw std::runtime_error("Could not start the installer: " + launched.detail);
        }
        if (launched.process) {
            // Its folder goes at a check after it has ended; it may still read files beside itself.
            std::lock_guard lock(launched_mutex_);
            launched_.push_back({QFileInfo(installer).absolutePath(), launched.process});
        }
        emit complete(text_report("Installer launched"));
        emit updated(Json{{"data", offer}});
    } catch (...) {
        end_install(token);
        throw;
    }
    end_install(token);
}

void UUPDATER::remove_finished_installer_folders()
{
    std::lock_guard lock(launched_mutex_);
    std::erase_if(launched_, [](const LaunchedInstaller& launched) {
        if (!launched.process->has_ended())
            return false;
        // What cannot be removed now is tried again at the next check.
        return QDir(launched.folder).removeRecursively();
    });
}

// ---- The external updater program.

std::optional<QString> UUPDATER::find_external_updater() const
{
    const QString exe_folder = options_.executable_folder.isEmpty() ? executable_folder() : options_.executable_folder;
    for (const QString& folder : {base_folder_, QDir(base_folder_).filePath(QStringLiteral("update")), exe_folder}) {
        const QString candidate = QDir(folder).filePath(QString::fromLatin1(EXTERNAL_UPDATER));
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

void UUPDATER::launch_external_updater(const QString& program, const Json& offer)
{
    const bool silent = settings().silent;
    platform::LaunchRequest request;
    request.program = QDir::toNativeSeparators(program).toStdString();
    request.arguments = {"--config", external_updater_config(offer, silent)};
    request.working_folder = QDir::toNativeSeparators(QFileInfo(program).absolutePath()).toStdString();
    request.hide_console = silent;
    const platform::LaunchResult launched = launcher().start_program(request);
    if (launched.outcome != platform::LaunchResult::Outcome::started)
        throw std::runtime_error("Could not start " + std::string(EXTERNAL_UPDATER) + ": " + launched.detail);
    emit updated(Json{{"data", offer}});
    emit complete(text_report("Updater launched for version " + protocol::string_or(offer, "version")));
}

} // namespace tarnwick::agent
