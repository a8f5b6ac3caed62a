#pragma once
// The window's extension installs as rules: which texts of the install field name a source,
// and the queue that keeps one install at a time. The installs themselves run as the
// window's jobs (ExtensionInstaller::install); the one question the rules ask of the file
// system, whether a path is a folder, goes to the PathProbe the caller hands in.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "sf/application/extension_lists.hpp"

namespace sf::application {

// The file system as the rules see it. The window's probe looks at the disk; tests give a
// made-up one.
class PathProbe {
public:
    virtual ~PathProbe() = default;
    // Whether `path` names an existing folder (through links); false when that cannot be told.
    virtual bool is_directory(std::string_view path) const = 0;
};

// The status line shown when the text names no source.
inline constexpr std::string_view kExtensionSourceHint =
    "Paste a Chrome Web Store link, an extension id, or the path of a .crx file or of an unpacked extension's "
    "folder.";

// Where an extension install starts, from the text of the install field (trimmed, and
// without the quotes a file manager's "copy path" adds): a .crx package, an existing
// folder, or a store id or link; none when the text is none of them.
std::optional<InstallSource> extension_install_source(std::string_view text, const PathProbe& probe);

// One install at a time: two would both report to the one status line, and the first to
// end would show the section as done while the other still ran. Sources asked for while
// one runs (a picker answering after an install was started from the field) wait, and
// start in turn as each install ends.
class ExtensionInstallQueue {
public:
    // What the window does next.
    struct Step {
        enum class Status {
            Keep,   // the status line stays as it is
            Clear,  // the status line empties: a new install begins
            Hint,   // the status line shows kExtensionSourceHint
        };
        Status status = Status::Keep;
        // The install to start now, as a job; the queue counts it as running already.
        std::optional<InstallSource> start;

        bool operator==(const Step&) const = default;
    };

    // The user asked for an install from `text`. A text that names no source changes
    // nothing but the line; one asked for while another install runs waits for it.
    Step request(std::string_view text, const PathProbe& probe);
    // The running install ended, well or not (the caller shows its outcome first): the
    // next waiting source starts. A waiting text that names no source any more (its folder
    // went meanwhile) is dropped with the hint, and the one after it is tried.
    Step finished(const PathProbe& probe);

    // The text (trimmed) of the install that runs.
    const std::optional<std::string>& running() const noexcept { return running_; }
    // Oldest first.
    const std::deque<std::string>& waiting() const noexcept { return waiting_; }

private:
    std::optional<std::string> running_;
    std::deque<std::string> waiting_;
};

}  // namespace sf::application
