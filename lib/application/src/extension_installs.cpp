/*
 * Turns typed text into an install source and runs installs one at a time.
 * extension_install_source trims white space and any surrounding quotes, then tries three cases in
 * order: a name ending in ".crx" in any letter case is a package, an existing directory is a
 * folder, and text that parses as an extension id is a store install. ExtensionInstallQueue keeps
 * the running request and a first-in, first-out line of waiting ones. finished must be called when
 * the running install ends, so that the next waiting request can start.
 */
#include "sf/application/extension_installs.hpp"

#include <utility>

#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"

namespace sf::application {

std::optional<InstallSource> extension_install_source(std::string_view text, const PathProbe& probe) {
    std::string_view t = base::trim(text);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    using Kind = InstallSource::Kind;
    if (t.size() >= 4 && base::ends_with(base::ascii_lower(t), ".crx")) return InstallSource{Kind::Package, std::string(t)};
    if (!t.empty() && probe.is_directory(t)) return InstallSource{Kind::Folder, std::string(t)};
    if (auto id = domain::ExtensionId::from_text(t)) return InstallSource{Kind::Store, id->text()};
    return std::nullopt;
}

ExtensionInstallQueue::Step ExtensionInstallQueue::request(std::string_view text, const PathProbe& probe) {
    const std::string_view trimmed = base::trim(text);
    auto source = extension_install_source(trimmed, probe);
    if (!source) return Step{Step::Status::Hint, std::nullopt};
    if (running_) {
        // Only the text is queued. It is parsed again when its turn comes, so a folder that is
        // gone by then is not used.
        waiting_.emplace_back(trimmed);
        return Step{};
    }
    running_.emplace(trimmed);
    return Step{Step::Status::Clear, std::move(source)};
}

ExtensionInstallQueue::Step ExtensionInstallQueue::finished(const PathProbe& probe) {
    running_.reset();
    Step step;
    // The line keeps the ended install's outcome until the next one's.
    while (!running_ && !waiting_.empty()) {
        std::string next = std::move(waiting_.front());
        waiting_.pop_front();
        // An entry that no longer parses sets Hint, and the loop goes on. A later valid entry
        // still starts, with Hint left in the step.
        if (auto source = extension_install_source(next, probe)) {
            running_ = std::move(next);
            step.start = std::move(source);
        } else {
            step.status = Step::Status::Hint;
        }
    }
    return step;
}

}  // namespace sf::application
