#pragma once
// Native messaging: extensions talk to programs installed on the computer (hosts) through
// `runtime.connectNative` and `runtime.sendNativeMessage`. A host is found through its
// manifest in the user's and the system's native-messaging folders, must admit the
// extension's origin, and is started with pipes on its standard input and output; both
// directions carry JSON texts, each after its length as 4 bytes in native byte order.
//
// `NativeHostRegistry` owns the running hosts by port number. Per host, two threads of its
// own: a reader that turns the host's output into `NativeEvent`s on the registry's
// channel (calling the wake hook after each), and a keeper that writes what the host has
// not taken yet and, once the port closes, ends the host (its input closed, a grace
// period, SIGKILL through its process file descriptor) and reaps it by pid. Nothing the
// window thread calls waits for a host: a host that stops reading never freezes the
// frame loop, and closing a port returns at once. Both threads are joined when the host
// is dropped; the registry's destructor ends every host.
//
// `NativeMessaging` is the hub's side: the table of ports by the page and owner that
// opened them, the operations "native.connect", "native.post" and "native.disconnect",
// the per-frame drain into "native" and "nativeDisconnect" events, and the closing of a
// page's or an extension's ports. Both live on the window's thread and take no locks.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sf/base/channel.hpp"
#include "sf/base/json.hpp"
#include "sf/base/repaint.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/page_messages.hpp"
#include "sf/webengine/web_engine_events.hpp"

namespace sf::extensions {

// What pages are told.
inline constexpr std::string_view kNativeHostNotFound = "Specified native messaging host not found.";
inline constexpr std::string_view kNativeHostNameInvalid = "Invalid native messaging host name specified.";
inline constexpr std::string_view kNativeHostForbidden = "Access to the specified native messaging host is forbidden.";
inline constexpr std::string_view kNativeHostFailed = "Error when communicating with the native messaging host.";
inline constexpr std::string_view kNativePortDisconnected = "Attempting to use a disconnected port object";

// Why a host could not be found, started or written to; the message is the text above
// (or, for a manifest that does not pass, its own) that the page is told.
enum class NativeErrorKind {
    InvalidName,   // kNativeHostNameInvalid
    NotFound,      // kNativeHostNotFound: no manifest of the name in any folder
    BadManifest,   // a manifest that does not read or is not one for the name, not stdio, no path
    Forbidden,     // kNativeHostForbidden: the manifest does not admit the extension
    Failed,        // kNativeHostFailed: the host could not be started or written to
    Disconnected,  // kNativePortDisconnected: no host runs under the port
};

class NativeError {
public:
    NativeError(NativeErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    NativeError(NativeErrorKind kind, std::string_view message) : NativeError(kind, std::string(message)) {}

    NativeErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    std::string display() const { return message_; }
    bool operator==(const NativeError&) const = default;

private:
    NativeErrorKind kind_;
    std::string message_;
};

// The largest message a host may send; the browser's own are limited by the length field.
inline constexpr std::size_t kMaxNativeMessageBytes = 1'048'576;

// Non-empty, and split at every "." only non-empty parts of "a"-"z", "0"-"9" and "_".
bool is_valid_native_host_name(std::string_view name) noexcept;

// "chrome-extension://" + id + "/": what a host manifest admits and the host's one argument.
std::string native_host_origin(const domain::ExtensionId& extension);

// The folders searched for host manifests, in order: "NativeMessagingHosts" in
// "google-chrome", "microsoft-edge" and "chromium" of the user's configuration folder
// (`xdg_config_home` when it is absolute, else ".config" in `home`; left out when neither
// is known), then "/etc/opt/chrome/native-messaging-hosts",
// "/etc/opt/edge/native-messaging-hosts" and "/etc/chromium/native-messaging-hosts".
std::vector<std::filesystem::path> native_manifest_folders(std::string_view xdg_config_home, std::string_view home);
// The same from XDG_CONFIG_HOME and HOME (the account's home folder when HOME is unset).
std::vector<std::filesystem::path> native_manifest_folders_from_environment();

// A host manifest that admits the extension.
struct NativeHostManifest {
    std::filesystem::path manifest;
    // Absolute as written, else taken relative to the manifest's folder.
    std::filesystem::path program;
};

// Finds the manifest of `name` (a valid host name) that admits `extension`: the first of
// "<folder>/<name>.json" that passes every check. When none does, the error is the last
// failure other than a missing or unreadable file ("{path}: {JSON error}", "{path}: not
// the manifest of {name}", "{path}: only stdio hosts are supported", "{path}: no path",
// or the forbidden-access text), or the not-found text when every file was missing.
std::expected<NativeHostManifest, NativeError> find_native_host(std::string_view name,
                                                                const domain::ExtensionId& extension,
                                                                const std::vector<std::filesystem::path>& folders);

// What a host's reader reports.
struct NativeEvent {
    struct Message {
        base::json::Value value;
    };
    // The host's output ended: cleanly (no error), or with a message over the limit,
    // text that is not JSON, a message cut short or a read error (the failure text).
    struct Disconnect {
        std::optional<std::string> error;
    };

    std::uint64_t port = 0;
    std::variant<Message, Disconnect> what;
};

struct NativeHostOptions {
    // Where manifests are looked for, in order; none: `native_manifest_folders_from_environment`
    // at each connect.
    std::optional<std::vector<std::filesystem::path>> manifest_folders;
    // How long a host whose port closed may take to end by itself once its input is
    // closed before it is killed. None by default: a closed port's host is killed at once,
    // as hosts are written to expect (the port's owner is gone; nothing waits for the host).
    std::chrono::milliseconds close_grace{0};
};

// The running hosts of one window by port number. Ports count from 1 and are never reused
// (a failed start uses no number).
class NativeHostRegistry {
public:
    explicit NativeHostRegistry(NativeHostOptions options = {});
    NativeHostRegistry(const NativeHostRegistry&) = delete;
    NativeHostRegistry& operator=(const NativeHostRegistry&) = delete;
    // Ends every host (in parallel, each within its grace period) and joins its threads.
    ~NativeHostRegistry();

    // Called by the readers after every event they send; replaces the previous hook for
    // running hosts too. A no-op until set.
    void set_wake(base::RepaintHook wake);

    // Finds, checks and starts the host for `extension`; the new port number, or the
    // invalid-name text, a manifest failure (see `find_native_host`) or, when the program
    // cannot be started, the communication-error text (the cause is logged).
    std::expected<std::uint64_t, NativeError> connect(std::string_view host_name, const domain::ExtensionId& extension);

    // Hands one message to the host: its compact JSON text after the length. Returns once
    // the bytes are written or queued for the host's keeper thread, never waiting for the
    // host. The disconnected-port text when no host runs under the number; the
    // communication-error text (cause logged) for a text of 2^32 bytes or more or when
    // writing to the host failed (a host that closed its input: EPIPE, never SIGPIPE), and
    // from then on for that port, since what the host got may end inside a message.
    std::expected<void, NativeError> post(std::uint64_t port, const base::json::Value& message);

    // Ends the host of the port: it leaves the table at once, its input is closed, and it
    // is killed after the grace period unless it ended by then, then reaped, all on the
    // host's own thread. Its reader stops; no event comes for it afterwards except those
    // already sent. A port without a host is ignored.
    void close(std::uint64_t port);
    // Ends every host started for the extension.
    void close_extension(const domain::ExtensionId& extension);

    // The readers' events in arrival order; drained by the window once per frame.
    base::Receiver<NativeEvent>& events() noexcept { return events_; }
    std::vector<NativeEvent> take_events();

    bool is_running(std::uint64_t port) const;
    // The process id of the port's host (for diagnostics and tests).
    std::optional<pid_t> host_pid(std::uint64_t port) const;
    // The ports of the running hosts, in ascending order.
    std::vector<std::uint64_t> ports() const;
    // Hosts whose port closed and that have not been reaped yet.
    std::size_t hosts_ending();

    struct Host;
    struct WakeSlot;

private:
    void collect_ended();

    NativeHostOptions options_;
    base::Sender<NativeEvent> sender_;
    base::Receiver<NativeEvent> events_;
    std::shared_ptr<WakeSlot> wake_;
    std::map<std::uint64_t, std::unique_ptr<Host>> hosts_;
    std::vector<std::unique_ptr<Host>> ending_;
    std::uint64_t next_port_ = 1;
};

// The page and the owner ("ext:" and the extension id) that opened a native port.
struct NativePortRecord {
    webengine::PageOwner page;
    std::string owner;
    bool operator==(const NativePortRecord&) const = default;
};

// Whether the extension's manifest asks for native messaging: "nativeMessaging" in its
// "permissions" or "optional_permissions" array.
bool has_native_messaging_permission(const Manifest& manifest) noexcept;

class NativeMessaging {
public:
    explicit NativeMessaging(NativeHostOptions options = {});

    void set_wake(base::RepaintHook wake) { registry_.set_wake(std::move(wake)); }

    // Answers "native.connect", "native.post" and "native.disconnect" of a request whose
    // owner and context the window has established; `extensions_folder` holds each
    // installed extension's folder under its id. None means no answer at all: another
    // operation, an owner that is not an extension, or a `port` that is not a whole
    // number.
    std::optional<ReplyOutcome> handle(const webengine::PageOwner& page, const IpcMessage& request,
                                       const std::filesystem::path& extensions_folder);
    // The same for a request whose owner and context the caller decided itself (the hub
    // takes them from where the text was posted, not from what it claims); `request` is the
    // whole posted object.
    std::optional<ReplyOutcome> handle(const webengine::PageOwner& page, std::string_view owner,
                                       std::string_view context, std::string_view op, const base::json::Value& request,
                                       const std::filesystem::path& extensions_folder);

    // "native.connect" of an extension (`owner`, "ext:" and its id): a content script, or a
    // manifest that is unreadable or lacks the permission, gets the not-found text;
    // otherwise the port number, recorded for the page and owner, or the registry's error.
    ReplyOutcome connect(const webengine::PageOwner& page, std::string_view owner,
                         const domain::ExtensionId& extension, std::string_view context,
                         const std::expected<Manifest, base::RepositoryError>& manifest,
                         std::string_view app);
    // "native.post": null, the disconnected-port text when the owner has no such port,
    // or the registry's error (the port stays open).
    ReplyOutcome post(std::string_view owner, std::uint64_t port, const base::json::Value& message);
    // "native.disconnect": the owner's port closes and its host ends; nothing else
    // happens for another owner's port. No event follows.
    void disconnect(std::string_view owner, std::uint64_t port);

    // Once per frame: takes every waiting host event, closes the ports whose hosts ended
    // their output, and posts to the page that opened each still recorded port
    // {"event":"native","msg":…,"owner":…,"port":n} or
    // {"event":"nativeDisconnect","error":…|null,"owner":…,"port":n} (the port then leaves
    // the table). Events of ports no longer recorded are dropped.
    void drain(const std::function<void(const webengine::PageOwner&, const std::string&)>& post_to_page);
    // The same, handing each event object with the record of its port.
    void drain_events(const std::function<void(const NativePortRecord&, base::json::Value)>& post_event);

    // The page went away (a closed tab, a dropped background page, the closed pop-up): the
    // ports it opened close and their hosts end, without events.
    void close_page(const webengine::PageOwner& page);
    // The extension was removed or disabled: all its ports close and its hosts end.
    void forget_extension(const domain::ExtensionId& extension);

    const std::map<std::uint64_t, NativePortRecord>& ports() const noexcept { return ports_; }
    NativeHostRegistry& registry() noexcept { return registry_; }

private:
    NativeHostRegistry registry_;
    std::map<std::uint64_t, NativePortRecord> ports_;
};

}  // namespace sf::extensions
