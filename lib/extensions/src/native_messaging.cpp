/*
 * Finds a native messaging host's manifest by name, checks it, starts the host program with piped
 * standard input and output, and exchanges length-prefixed JSON messages with it.
 * NativeHostRegistry owns the running hosts, keyed by port number; each host has a reader thread
 * that turns its framed output into NativeEvents on a channel and calls the wake hook, and a
 * keeper thread that writes queued frames, reaps the process and, once stopped, shuts it down. The
 * window's thread calls connect, post, close and take_events; a closed host waits in ending_ until
 * its keeper reports it ended. NativeMessaging maps the hub's native.* requests onto the registry,
 * records which page and owner hold each port, and turns drained events into page events.
 */
#include "sf/extensions/native_messaging.hpp"

#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "extension_files.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/process/child.hpp"

namespace sf::extensions {

namespace fs = std::filesystem;
using base::json::Value;

namespace {

auto log() { return base::logger("infrastructure::native_messaging"); }

std::string path_text(const fs::path& path) { return base::lossy_utf8(path.native()); }

// Only lowercase ASCII letters, digits and underscore; the dot is handled by the caller as a
// separator.
bool host_name_char(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

// Dot-separated parts, each non-empty and made of the allowed characters: "com.app_1" passes,
// while ".a", "a..b", "a." and "App" fail.
bool is_valid_native_host_name(std::string_view name) noexcept {
    if (name.empty()) return false;
    bool part_empty = true;
    for (char c : name) {
        if (c == '.') {
            // A dot at the start or right after another dot leaves an empty part.
            if (part_empty) return false;
            part_empty = true;
        } else if (host_name_char(c)) {
            part_empty = false;
        } else {
            return false;
        }
    }
    // A trailing dot leaves the last part empty.
    return !part_empty;
}

// The host gets this as its argument and it must appear exactly, trailing slash included, in the
// manifest's allowed_origins.
std::string native_host_origin(const domain::ExtensionId& extension) {
    return "chrome-extension://" + extension.text() + "/";
}

// Order matters: find_native_host takes the first usable manifest, so the per-user folders of the
// three browsers come before the system folders. XDG_CONFIG_HOME is used only when absolute,
// otherwise HOME/.config; with neither, only the system folders are searched.
std::vector<fs::path> native_manifest_folders(std::string_view xdg_config_home, std::string_view home) {
    std::vector<fs::path> folders;
    std::optional<fs::path> config;
    if (!xdg_config_home.empty() && fs::path(xdg_config_home).is_absolute()) {
        config = fs::path(xdg_config_home);
    } else if (!home.empty()) {
        config = fs::path(home) / ".config";
    }
    if (config) {
        for (const char* browser : {"google-chrome", "microsoft-edge", "chromium"})
            folders.push_back(*config / browser / "NativeMessagingHosts");
    }
    folders.emplace_back("/etc/opt/chrome/native-messaging-hosts");
    folders.emplace_back("/etc/opt/edge/native-messaging-hosts");
    folders.emplace_back("/etc/chromium/native-messaging-hosts");
    return folders;
}

std::vector<fs::path> native_manifest_folders_from_environment() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string account_home;
    // An unset or empty HOME falls back to the home directory the password database gives for the
    // current user; if that lookup fails, account_home stays empty and only XDG_CONFIG_HOME or the
    // system folders remain.
    if (!home || !*home) {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            account_home = found->pw_dir;
    } else {
        account_home = home;
    }
    return native_manifest_folders(xdg ? xdg : "", account_home);
}

// A file that cannot be read is skipped without a record; a file that exists but fails a check
// records why and the search moves on, so a later folder can still succeed.
std::expected<NativeHostManifest, NativeError> find_native_host(std::string_view name,
                                                                const domain::ExtensionId& extension,
                                                                const std::vector<fs::path>& folders) {
    const std::string origin = native_host_origin(extension);
    std::optional<NativeError> last_failure;
    const auto bad = [](std::string text) { return NativeError(NativeErrorKind::BadManifest, std::move(text)); };
    for (const fs::path& folder : folders) {
        const fs::path manifest_path = folder / (std::string(name) + ".json");
        const std::string shown = path_text(manifest_path);
        auto text = detail::read_file_text(manifest_path);
        if (!text) continue;
        // Leading byte order marks are removed before parsing.
        auto value = base::json::parse_value(detail::strip_leading_boms(*text));
        if (!value) {
            last_failure = bad(shown + ": " + value.error().message);
            continue;
        }
        const auto member = [&](const char* key) -> const Value* {
            auto it = value->find(key);
            return it == value->end() ? nullptr : &*it;
        };
        if (!value->is_object()) {
            last_failure = bad(fmt::format("{}: not the manifest of {}", shown, name));
            continue;
        }
        const Value* host_name = member("name");
        if (!host_name || !host_name->is_string() || host_name->get_ref<const std::string&>() != name) {
            last_failure = bad(fmt::format("{}: not the manifest of {}", shown, name));
            continue;
        }
        const Value* type = member("type");
        if (!type || !type->is_string() || type->get_ref<const std::string&>() != "stdio") {
            last_failure = bad(fmt::format("{}: only stdio hosts are supported", shown));
            continue;
        }
        const Value* program = member("path");
        if (!program || !program->is_string()) {
            last_failure = bad(fmt::format("{}: no path", shown));
            continue;
        }
        // Only an exact string match of the extension's origin allows it.
        bool allowed = false;
        if (const Value* origins = member("allowed_origins"); origins && origins->is_array()) {
            for (const Value& entry : *origins) {
                if (entry.is_string() && entry.get_ref<const std::string&>() == origin) allowed = true;
            }
        }
        if (!allowed) {
            // The fixed text is used here, so the reply does not name the manifest's path.
            last_failure = NativeError(NativeErrorKind::Forbidden, kNativeHostForbidden);
            continue;
        }
        fs::path program_path(program->get_ref<const std::string&>());
        // A relative program path is taken from the manifest's folder, not from the working
        // directory.
        if (!program_path.is_absolute()) program_path = manifest_path.parent_path() / program_path;
        return NativeHostManifest{manifest_path, std::move(program_path)};
    }
    // Example: the first folder's file is not valid JSON and the second lacks the origin; the last
    // failure, Forbidden, is returned. With no file found at all, the result is NotFound.
    return std::unexpected(last_failure.value_or(NativeError(NativeErrorKind::NotFound, kNativeHostNotFound)));
}

// ---------------------------------------------------------------------------------------
// Running hosts.

struct NativeHostRegistry::WakeSlot {
    // Shared through a shared_ptr by the registry and every reader thread, so set_wake can replace
    // the hook while readers are calling it.
    std::mutex mutex;
    base::RepaintHook hook;

    // The hook is copied under the lock and called after releasing it, so a slow hook never holds
    // up set_wake or the other readers.
    void operator()() {
        base::RepaintHook copy;
        {
            std::lock_guard lock(mutex);
            copy = hook;
        }
        copy();
    }
};

struct NativeHostRegistry::Host {
    // The registry's number for this connection, also stamped on every event the reader sends.
    std::uint64_t port = 0;
    domain::ExtensionId extension;
    // Kept apart from child so host_pid can answer from the window's thread without touching what
    // the keeper owns.
    pid_t pid = -1;
    // Touched by the keeper thread only once it runs.
    process::Child child;
    // Each thread's wake-up: written when its stop is requested (and, for the keeper, when
    // writes wait).
    base::UniqueFd keeper_wake;
    base::UniqueFd reader_wake;

    // The host's standard input and what it has not taken yet; the window's thread writes
    // directly while nothing waits, the keeper drains the rest.
    std::mutex write_mutex;
    // Reset by the keeper at shutdown; post treats a missing input as a failed host.
    base::UniqueFd input;
    // Whole frames not yet fully written, oldest first; pending_offset counts the bytes of the
    // front frame already written.
    std::deque<std::string> pending;
    std::size_t pending_offset = 0;
    // Set by flush_pending on a write error; from then on post refuses.
    bool write_failed = false;

    // Set by the keeper after it reaped the process (release) and read by collect_ended (acquire),
    // so destroying the Host then joins threads that have finished.
    std::atomic<bool> ended{false};

    // Declared last: joined before anything they use goes away.
    std::jthread reader;
    // Members are destroyed in reverse order, so the keeper is joined before the reader.
    std::jthread keeper;

    // The output descriptor is not taken here: connect moves it out beforehand and hands it to the
    // reader.
    Host(std::uint64_t port_number, domain::ExtensionId id, process::PipedChild&& started)
        : port(port_number),
          extension(std::move(id)),
          pid(started.process.pid()),
          child(std::move(started.process)),
          input(std::move(started.input)) {}

    // Only requests the stops; the threads' stop callbacks signal their wake descriptors, and
    // joining happens when the Host is destroyed.
    void stop() {
        reader.request_stop();
        keeper.request_stop();
    }
};

namespace {

// Adds one to the eventfd counter, which makes it readable to poll; the result is ignored.
void signal_fd(int fd) noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

// Reads the counter back to zero so the next poll blocks again.
void clear_fd(int fd) noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
}

// Close-on-exec keeps the descriptor out of the spawned host.
base::UniqueFd make_wake_fd() { return base::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

// The names fit within the 15 characters Linux allows for a thread name.
void name_thread(std::jthread& thread, const char* name) noexcept {
    ::pthread_setname_np(thread.native_handle(), name);
}

// Writes what waits until the pipe is full; the caller holds the write lock. A failure
// drops the rest: the host may have got part of a message, so nothing more can be framed.
// Returns the failure's text.
std::optional<std::string> flush_pending(NativeHostRegistry::Host& host);

enum class ReadResult { Done, End, Stopped, Failed };

// Reads exactly `size` bytes, or stops at the end of the output, at a read error (errno
// kept in `error`) or when the wake descriptor is signalled.
ReadResult read_exactly(int fd, int wake, char* data, std::size_t size, std::size_t& got, int& error) {
    got = 0;
    while (got < size) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(entries, 2, -1);
        if (ready < 0) {
            // A signal interrupting poll is not an error; wait again.
            if (errno == EINTR) continue;
            error = errno;
            return ReadResult::Failed;
        }
        // The wake is not cleared: a stop is final for this thread.
        if (entries[1].revents != 0) return ReadResult::Stopped;
        if (entries[0].revents == 0) continue;
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return ReadResult::End;
        } else if (errno != EINTR && errno != EAGAIN) {
            error = errno;
            return ReadResult::Failed;
        }
    }
    return ReadResult::Done;
}

// The body of a host's reader thread: one event per framed message, then one disconnect.
// It only reads, sends and wakes; it never writes to the host or ends it.
void read_native_messages(std::stop_token stop, base::UniqueFd output, int wake_fd, std::uint64_t port,
                          base::Sender<NativeEvent> events, std::shared_ptr<NativeHostRegistry::WakeSlot> wake) {
    // Wakes a blocked poll when the registry stops this thread; it runs at once if the stop was
    // already requested.
    std::stop_callback on_stop(stop, [wake_fd] { signal_fd(wake_fd); });
    // Logs, sends a disconnect carrying the failure text and wakes the window; the caller then
    // returns, ending the thread.
    const auto fail = [&](const std::string& why) {
        log()->warn("native messaging: {}", why);
        events.send(NativeEvent{port, NativeEvent::Disconnect{std::string(kNativeHostFailed)}});
        (*wake)();
    };
    for (;;) {
        // Each frame is a 4-byte length in native byte order followed by that many bytes of JSON.
        char length_bytes[4];
        std::size_t got = 0;
        int error = 0;
        switch (read_exactly(output.get(), wake_fd, length_bytes, sizeof length_bytes, got, error)) {
            case ReadResult::Done: break;
            // No disconnect is sent on a stop: the registry closed this host itself.
            case ReadResult::Stopped: return;
            case ReadResult::End:
                // The output ended cleanly between messages: a disconnect with no error text.
                events.send(NativeEvent{port, NativeEvent::Disconnect{}});
                (*wake)();
                return;
            case ReadResult::Failed: return fail(base::os_error_text(error));
        }
        std::uint32_t length = 0;
        // On a little-endian machine the bytes 05 00 00 00 give a length of 5.
        std::memcpy(&length, length_bytes, sizeof length);
        // Checked before allocating, so a huge length never reaches the string.
        if (length > kMaxNativeMessageBytes) return fail("native message too big");
        std::string body(length, '\0');
        switch (read_exactly(output.get(), wake_fd, body.data(), body.size(), got, error)) {
            case ReadResult::Done: break;
            case ReadResult::Stopped: return;
            case ReadResult::End: return fail("the host's output ended inside a message");
            case ReadResult::Failed: return fail(base::os_error_text(error));
        }
        auto value = base::json::parse_value(body);
        if (!value) return fail(value.error().message);
        // A failed send means the receiving side is gone; the thread stops quietly.
        if (!events.send(NativeEvent{port, NativeEvent::Message{std::move(*value)}})) return;
        (*wake)();
    }
}

// The body of a host's keeper thread: writes what the window's thread left waiting,
// collects the host as soon as it ends by itself, and once its stop is requested closes the
// host's input, gives it the grace period, kills it unless it ended and reaps it.
void keep_host(std::stop_token stop, NativeHostRegistry::Host& host, std::chrono::milliseconds grace) {
    const int wake_fd = host.keeper_wake.get();
    std::stop_callback on_stop(stop, [wake_fd] { signal_fd(wake_fd); });
    // The poll set is rebuilt each round, because the child's state and the pending frames change
    // between rounds.
    while (!stop.stop_requested()) {
        pollfd entries[3];
        nfds_t count = 0;
        entries[count++] = {wake_fd, POLLIN, 0};
        int pidfd_index = -1;
        // The pidfd turns readable when the child exits; it leaves the set once the child is
        // reaped.
        if (!host.child.reaped() && host.child.pidfd() >= 0) {
            pidfd_index = static_cast<int>(count);
            entries[count++] = {host.child.pidfd(), POLLIN, 0};
        }
        int input_index = -1;
        {
            // Read under the lock because post pushes from the window's thread. POLLOUT is asked
            // for only while something waits, otherwise a writable pipe would make poll return at
            // once forever.
            std::lock_guard lock(host.write_mutex);
            if (!host.pending.empty() && !host.write_failed && host.input) {
                input_index = static_cast<int>(count);
                entries[count++] = {host.input.get(), POLLOUT, 0};
            }
        }
        // Any other poll failure leaves the loop and goes straight to the shutdown below.
        if (::poll(entries, count, -1) < 0) {
            if (errno == EINTR) continue;
            log()->warn("native messaging: {}", base::os_error_text(errno));
            break;
        }
        // Cleared before anything else, so a wake signalled during this round still makes the next
        // poll return.
        if (entries[0].revents != 0) clear_fd(wake_fd);
        if (stop.stop_requested()) break;
        // A host that exits by itself is collected here, but the keeper keeps running until its
        // stop is requested.
        if (pidfd_index >= 0 && entries[pidfd_index].revents != 0) host.child.try_reap();
        if (input_index >= 0 && entries[input_index].revents != 0) {
            std::lock_guard lock(host.write_mutex);
            // On failure flush_pending has set write_failed, so later posts are refused.
            if (auto failure = flush_pending(host)) log()->warn("native messaging: {}", *failure);
        }
    }
    {
        // Unwritten frames are dropped and the input closed, so the host sees the end of its
        // standard input; post checks input under the same lock.
        std::lock_guard lock(host.write_mutex);
        host.pending.clear();
        host.pending_offset = 0;
        host.input.reset();
    }
    // The host gets up to the grace period to exit after its input closed; otherwise it is killed.
    // It is reaped in both cases before ended is set.
    if (!host.child.wait_for_exit(grace)) host.child.kill();
    host.child.reap();
    host.ended.store(true, std::memory_order_release);
}

// Writes from the front frame's offset until nothing waits or the pipe is full; a short write
// advances the offset. Example: a 10-byte frame of which 6 are taken leaves offset 6, and the next
// call writes the last 4 and pops it.
std::optional<std::string> flush_pending(NativeHostRegistry::Host& host) {
    while (!host.pending.empty()) {
        const std::string& front = host.pending.front();
        const ssize_t n = process::write_without_sigpipe(host.input.get(), front.data() + host.pending_offset,
                                                         front.size() - host.pending_offset);
        if (n < 0) {
            // The pipe is full: the rest stays for the keeper's next POLLOUT.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            const int error = errno;
            host.write_failed = true;
            host.pending.clear();
            host.pending_offset = 0;
            return base::os_error_text(error);
        }
        host.pending_offset += static_cast<std::size_t>(n);
        if (host.pending_offset == front.size()) {
            host.pending.pop_front();
            host.pending_offset = 0;
        }
    }
    return std::nullopt;
}

}  // namespace

// Each reader thread gets a copy of sender_; take_events drains events_ on the window's thread.
NativeHostRegistry::NativeHostRegistry(NativeHostOptions options)
    : options_(std::move(options)), wake_(std::make_shared<WakeSlot>()) {
    auto [sender, receiver] = base::channel<NativeEvent>();
    sender_ = std::move(sender);
    events_ = std::move(receiver);
}

NativeHostRegistry::~NativeHostRegistry() {
    // Every host is told first, so that their grace periods run side by side.
    for (auto& [port, host] : hosts_) host->stop();
    for (auto& host : ending_) host->stop();
    // Destroying each Host joins its keeper, which waits out the grace period, and then its
    // reader.
    hosts_.clear();
    ending_.clear();
}

// Readers see the new hook on their next call.
void NativeHostRegistry::set_wake(base::RepaintHook wake) {
    std::lock_guard lock(wake_->mutex);
    wake_->hook = std::move(wake);
}

std::expected<std::uint64_t, NativeError> NativeHostRegistry::connect(std::string_view host_name,
                                                                      const domain::ExtensionId& extension) {
    // Frees hosts whose keepers have finished before starting another.
    collect_ended();
    if (!is_valid_native_host_name(host_name)) {
        return std::unexpected(NativeError(NativeErrorKind::InvalidName, kNativeHostNameInvalid));
    }
    // Folders given in the options replace the ones read from the environment.
    const std::vector<fs::path> folders =
        options_.manifest_folders ? *options_.manifest_folders : native_manifest_folders_from_environment();
    auto manifest = find_native_host(host_name, extension, folders);
    if (!manifest) return std::unexpected(std::move(manifest.error()));

    // Not normalised: ".." after a linked folder is the link target's parent, as for every
    // other program that starts the host.
    std::error_code ec;
    // On failure the path is used as the manifest gave it.
    fs::path program = fs::absolute(manifest->program, ec);
    if (ec) program = manifest->program;
    // The host gets its origin as the only argument and runs in its program's folder.
    auto started = process::spawn_piped(program, {native_host_origin(extension)}, program.parent_path());
    if (!started) {
        log()->warn("native messaging: {}: {}", path_text(program), started.error());
        return std::unexpected(NativeError(NativeErrorKind::Failed, kNativeHostFailed));
    }

    // The counter moves only after success, so a failed connect leaves the number for the next
    // one.
    const std::uint64_t port = next_port_;
    // Taken out before Host is built, since Host keeps only the process and the input.
    base::UniqueFd output = std::move(started->output);
    auto host = std::make_unique<Host>(port, extension, std::move(*started));
    host->keeper_wake = make_wake_fd();
    host->reader_wake = make_wake_fd();
    if (!host->keeper_wake || !host->reader_wake) {
        log()->warn("native messaging: {}: {}", path_text(program), base::os_error_text(errno));
        return std::unexpected(NativeError(NativeErrorKind::Failed, kNativeHostFailed));
    }
    try {
        // The reader owns the output descriptor and copies of the sender and wake slot; its wake
        // descriptor stays owned by the Host, which joins the reader before closing it.
        host->reader = std::jthread(read_native_messages, std::move(output), host->reader_wake.get(), port, sender_,
                                    wake_);
        name_thread(host->reader, "sf-native-read");
        // The reference stays valid: the Host lives on the heap and joins the keeper before its
        // members go.
        host->keeper = std::jthread(keep_host, std::ref(*host), options_.close_grace);
        name_thread(host->keeper, "sf-native-keep");
    } catch (const std::system_error& e) {
        log()->warn("native messaging: {}: {}", path_text(program), e.what());
        // Dropping the host stops what started and kills and reaps the process.
        host->stop();
        return std::unexpected(NativeError(NativeErrorKind::Failed, kNativeHostFailed));
    }
    hosts_.emplace(port, std::move(host));
    ++next_port_;
    return port;
}

std::expected<void, NativeError> NativeHostRegistry::post(std::uint64_t port, const Value& message) {
    const auto it = hosts_.find(port);
    if (it == hosts_.end()) return std::unexpected(NativeError(NativeErrorKind::Disconnected, kNativePortDisconnected));
    Host& host = *it->second;

    const std::string text = base::json::dump(message);
    // The length field holds 32 bits; only received messages are held to kMaxNativeMessageBytes.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        log()->warn("native messaging: message too big");
        return std::unexpected(NativeError(NativeErrorKind::Failed, kNativeHostFailed));
    }
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string frame;
    frame.reserve(sizeof length + text.size());
    // Native byte order, as the reader and the host expect.
    frame.append(reinterpret_cast<const char*>(&length), sizeof length);
    frame.append(text);

    std::lock_guard lock(host.write_mutex);
    if (host.write_failed || !host.input) return std::unexpected(NativeError(NativeErrorKind::Failed, kNativeHostFailed));
    // Frames already wait, so this one goes behind them to keep the order; the keeper writes them.
    if (!host.pending.empty()) {
        host.pending.push_back(std::move(frame));
        return {};
    }
    // Nothing waits: write what the pipe takes now and leave the rest to the keeper.
    host.pending.push_back(std::move(frame));
    if (auto failure = flush_pending(host)) {
        log()->warn("native messaging: {}", *failure);
        return std::unexpected(NativeError(NativeErrorKind::Failed, kNativeHostFailed));
    }
    // Part of the frame is still unwritten: wake the keeper so it polls for POLLOUT.
    if (!host.pending.empty()) signal_fd(host.keeper_wake.get());
    return {};
}

// An unknown or already-closed port is ignored. The host moves to ending_ so its grace period
// never blocks the caller; a later collect_ended frees it.
void NativeHostRegistry::close(std::uint64_t port) {
    collect_ended();
    const auto it = hosts_.find(port);
    if (it == hosts_.end()) return;
    std::unique_ptr<Host> host = std::move(it->second);
    hosts_.erase(it);
    host->stop();
    ending_.push_back(std::move(host));
}

void NativeHostRegistry::close_extension(const domain::ExtensionId& extension) {
    std::vector<std::uint64_t> ports_of_extension;
    // Ports are gathered first because close erases from hosts_.
    for (const auto& [port, host] : hosts_) {
        if (host->extension == extension) ports_of_extension.push_back(port);
    }
    for (std::uint64_t port : ports_of_extension) close(port);
}

std::vector<NativeEvent> NativeHostRegistry::take_events() {
    collect_ended();
    std::vector<NativeEvent> taken;
    while (auto event = events_.try_recv()) taken.push_back(std::move(*event));
    return taken;
}

// A host stays here until closed, even after its process has exited.
bool NativeHostRegistry::is_running(std::uint64_t port) const { return hosts_.contains(port); }

std::optional<pid_t> NativeHostRegistry::host_pid(std::uint64_t port) const {
    const auto it = hosts_.find(port);
    if (it == hosts_.end()) return std::nullopt;
    return it->second->pid;
}

std::vector<std::uint64_t> NativeHostRegistry::ports() const {
    std::vector<std::uint64_t> out;
    for (const auto& [port, host] : hosts_) out.push_back(port);
    return out;
}

std::size_t NativeHostRegistry::hosts_ending() {
    collect_ended();
    return ending_.size();
}

void NativeHostRegistry::collect_ended() {
    // A host whose keeper has finished is reaped; joining its threads now is immediate.
    std::erase_if(ending_, [](const std::unique_ptr<Host>& host) { return host->ended.load(std::memory_order_acquire); });
}

// ---------------------------------------------------------------------------------------
// The hub's side.

bool has_native_messaging_permission(const Manifest& manifest) noexcept {
    // Either permission list counts; an optional one is accepted without checking any grant.
    if (!manifest.is_object()) return false;
    for (const char* key : {"permissions", "optional_permissions"}) {
        const auto it = manifest.find(key);
        if (it == manifest.end() || !it->is_array()) continue;
        for (const Value& entry : *it) {
            if (entry.is_string() && entry.get_ref<const std::string&>() == "nativeMessaging") return true;
        }
    }
    return false;
}

namespace {

// A whole number argument: written without fraction or exponent, not negative, within 64
// bits; anything else counts as missing.
std::optional<std::uint64_t> whole_number(const Value& request, const char* key) {
    // For example, 3 gives 3, while -1, 2.5 and "3" count as missing.
    const auto it = request.find(key);
    if (it == request.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

Value native_event(const char* event, const NativePortRecord& record, std::uint64_t port, const char* payload_key,
                   Value payload) {
    // Example: {"event":"native","owner":...,"port":7,"msg":...}.
    Value out = Value::object();
    out["event"] = event;
    out["owner"] = record.owner;
    out["port"] = port;
    out[payload_key] = std::move(payload);
    return out;
}

}  // namespace

NativeMessaging::NativeMessaging(NativeHostOptions options) : registry_(std::move(options)) {}

std::optional<ReplyOutcome> NativeMessaging::handle(const webengine::PageOwner& page, const IpcMessage& request,
                                                    const fs::path& extensions_folder) {
    return handle(page, request.owner, request_context(request), request.op, request.raw, extensions_folder);
}

std::optional<ReplyOutcome> NativeMessaging::handle(const webengine::PageOwner& page, std::string_view owner,
                                                    std::string_view context, std::string_view op, const Value& raw,
                                                    const fs::path& extensions_folder) {
    if (op == "native.connect") {
        // Only extension owners may connect; substr(4) skips the owner's "ext:" prefix.
        if (owner_kind(owner) != OwnerKind::Extension) return std::nullopt;
        auto extension = domain::ExtensionId::parse(owner.substr(4));
        if (!extension) return std::nullopt;
        std::string app;
        // A missing or non-string app stays empty and is later refused as an invalid name.
        if (const auto it = raw.find("app"); it != raw.end() && it->is_string()) app = it->get<std::string>();
        // A content script is refused before anything is read.
        if (context == "content") return ReplyOutcome(ReplyError{std::string(kNativeHostNotFound)});
        const auto manifest = read_manifest(extensions_folder / extension->text());
        return connect(page, owner, *extension, context, manifest, app);
    }
    if (op == "native.post") {
        const auto port = whole_number(raw, "port");
        // Without a usable port the request gets no outcome, as for an unknown op.
        if (!port) return std::nullopt;
        const auto it = raw.find("msg");
        // A missing msg is posted as null.
        return post(owner, *port, it == raw.end() ? Value(nullptr) : *it);
    }
    if (op == "native.disconnect") {
        const auto port = whole_number(raw, "port");
        if (!port) return std::nullopt;
        disconnect(owner, *port);
        // Replies null even when the port is unknown or held by another owner.
        return ReplyOutcome(Value(nullptr));
    }
    return std::nullopt;
}

ReplyOutcome NativeMessaging::connect(const webengine::PageOwner& page, std::string_view owner,
                                      const domain::ExtensionId& extension, std::string_view context,
                                      const std::expected<Manifest, base::RepositoryError>& manifest, std::string_view app) {
    // Refused with the same not-found text as a missing permission, so the page cannot tell the
    // two apart.
    if (context == "content") return ReplyError{std::string(kNativeHostNotFound)};
    if (!manifest || !has_native_messaging_permission(*manifest)) return ReplyError{std::string(kNativeHostNotFound)};
    auto port = registry_.connect(app, extension);
    // The registry's error text goes straight to the page.
    if (!port) return ReplyError{port.error().message()};
    ports_.insert_or_assign(*port, NativePortRecord{page, std::string(owner)});
    return Value(*port);
}

ReplyOutcome NativeMessaging::post(std::string_view owner, std::uint64_t port, const Value& message) {
    const auto it = ports_.find(port);
    // A port held by another owner is reported as disconnected, like an unknown one.
    if (it == ports_.end() || it->second.owner != owner) return ReplyError{std::string(kNativePortDisconnected)};
    auto posted = registry_.post(port, message);
    if (!posted) return ReplyError{posted.error().message()};
    return Value(nullptr);
}

void NativeMessaging::disconnect(std::string_view owner, std::uint64_t port) {
    const auto it = ports_.find(port);
    // Unknown or foreign ports are ignored without a reply error.
    if (it == ports_.end() || it->second.owner != owner) return;
    ports_.erase(it);
    registry_.close(port);
}

void NativeMessaging::drain(const std::function<void(const webengine::PageOwner&, const std::string&)>& post_to_page) {
    // Each event object is serialised to JSON text for the page.
    drain_events([&](const NativePortRecord& to, Value event) { post_to_page(to.page, base::json::dump(event)); });
}

void NativeMessaging::drain_events(const std::function<void(const NativePortRecord&, Value)>& post_event) {
    std::vector<NativeEvent> events = registry_.take_events();
    if (events.empty()) return;
    // A host whose output ended is done: end and collect it before telling anyone.
    for (const NativeEvent& event : events) {
        // close on an already-closed port does nothing.
        if (std::holds_alternative<NativeEvent::Disconnect>(event.what)) registry_.close(event.port);
    }
    for (NativeEvent& event : events) {
        const auto it = ports_.find(event.port);
        // Events for ports the page already disconnected are dropped.
        if (it == ports_.end()) continue;
        if (auto* message = std::get_if<NativeEvent::Message>(&event.what)) {
            post_event(it->second, native_event("native", it->second, event.port, "msg", std::move(message->value)));
        } else {
            const auto& ended = std::get<NativeEvent::Disconnect>(event.what);
            // Messages queued before a disconnect are still delivered. Example: Message and then
            // Disconnect for port 3 posts "native", then "nativeDisconnect" with error null after
            // a clean end, and removes the record.
            const NativePortRecord record = std::move(it->second);
            ports_.erase(it);
            post_event(record, native_event("nativeDisconnect", record, event.port, "error",
                                            ended.error ? Value(*ended.error) : Value(nullptr)));
        }
    }
}

// The page's ports are closed without sending it any disconnect event.
void NativeMessaging::close_page(const webengine::PageOwner& page) {
    std::vector<std::uint64_t> closing;
    for (const auto& [port, record] : ports_) {
        if (record.page == page) closing.push_back(port);
    }
    for (std::uint64_t port : closing) {
        ports_.erase(port);
        registry_.close(port);
    }
}

void NativeMessaging::forget_extension(const domain::ExtensionId& extension) {
    const std::string owner = "ext:" + extension.text();
    // Records are dropped before the hosts close, so any events still queued for them are
    // discarded by drain_events.
    std::erase_if(ports_, [&](const auto& entry) { return entry.second.owner == owner; });
    registry_.close_extension(extension);
}

}  // namespace sf::extensions
