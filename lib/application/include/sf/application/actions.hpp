#pragma once
// The user's commands. Panels, menus and the keyboard shortcuts never change the browser
// while they draw: they push an `Action` onto the frame's `ActionQueue`, and the frame
// loop hands each one, in the order pushed, to the window's `apply` after every panel is
// drawn. The actions name what the user asked, never how a toolkit said it.
//
// The alternatives are declared in a fixed order; `Action::index()` is that number. What
// `apply` needs to know about an action before running it is in its `traits`, declared
// beside it, so that a new action cannot be added without saying what it is.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sf/application/extension_popup.hpp"
#include "sf/application/window_geometry.hpp"
#include "sf/domain/navigable_url.hpp"
#include "sf/domain/page_owner.hpp"
#include "sf/domain/session.hpp"

namespace sf::application {

// What a private window says when it refuses an action or a write.
inline constexpr std::string_view kNotInPrivateWindow = "Not available in a private window.";

// The side panel's sections, in the order of its tabs. A window whose panel is closed
// holds none (an empty std::optional<PanelSection>).
enum class PanelSection : std::uint8_t { History, Bookmarks, Sync, Extensions, Profiles, About };

// A trait every action states: it has no default, so an action that leaves it out does not
// compile (where a default would let it slip through unsaid).
template <typename T>
struct Stated {
    consteval Stated(T said) : value(said) {}  // NOLINT(google-explicit-constructor): written as the value
    constexpr operator T() const noexcept { return value; }  // NOLINT(google-explicit-constructor)
    T value;
};

// What an action is, for the rules that apply before it runs.
struct ActionTraits {
    std::string_view name;  // for logs and test messages ("SubmitAddress")
    // Changes data kept in the profile for later windows (bookmarks, sync, extensions, user
    // scripts, profiles): a private window leaves no trace there, so it refuses these. An
    // action that forgot it would run in a private window, hence no default.
    Stated<bool> writes_profile_data;
};

template <typename T>
concept DeclaresActionTraits = requires {
    { T::traits } -> std::convertible_to<const ActionTraits&>;
};

struct ProfileAction {
    struct Create {
        std::string name;
        bool operator==(const Create&) const = default;
    };
    struct OpenWindow {
        std::string id;
        bool operator==(const OpenWindow&) const = default;
    };
    struct Rename {
        std::string id;
        std::string name;
        bool operator==(const Rename&) const = default;
    };
    struct SetColor {
        std::string id;
        std::uint8_t color = 0;
        bool operator==(const SetColor&) const = default;
    };
    struct Remove {
        std::string id;
        bool operator==(const Remove&) const = default;
    };
    std::variant<Create, OpenWindow, Rename, SetColor, Remove> value;
    bool operator==(const ProfileAction&) const = default;
};

struct Action {
    struct NewTab {
        static constexpr ActionTraits traits{.name = "NewTab", .writes_profile_data = false};
        bool operator==(const NewTab&) const = default;
    };
    struct NewPrivateWindow {
        static constexpr ActionTraits traits{.name = "NewPrivateWindow", .writes_profile_data = false};
        bool operator==(const NewPrivateWindow&) const = default;
    };
    struct CloseTab {
        static constexpr ActionTraits traits{.name = "CloseTab", .writes_profile_data = false};
        domain::TabId tab;
        bool operator==(const CloseTab&) const = default;
    };
    struct CloseActiveTab {
        static constexpr ActionTraits traits{.name = "CloseActiveTab", .writes_profile_data = false};
        bool operator==(const CloseActiveTab&) const = default;
    };
    struct ActivateTab {
        static constexpr ActionTraits traits{.name = "ActivateTab", .writes_profile_data = false};
        domain::TabId tab;
        bool operator==(const ActivateTab&) const = default;
    };
    struct MoveTab {
        static constexpr ActionTraits traits{.name = "MoveTab", .writes_profile_data = false};
        domain::TabId tab;
        std::uint64_t position = 0;
        bool operator==(const MoveTab&) const = default;
    };
    struct TearOffTab {
        static constexpr ActionTraits traits{.name = "TearOffTab", .writes_profile_data = false};
        WindowGeometry geometry;  // the new window's position and size
        domain::TabId tab;
        bool operator==(const TearOffTab&) const = default;
    };
    struct CycleTab {
        static constexpr ActionTraits traits{.name = "CycleTab", .writes_profile_data = false};
        std::int64_t offset = 0;
        bool operator==(const CycleTab&) const = default;
    };
    struct Back {
        static constexpr ActionTraits traits{.name = "Back", .writes_profile_data = false};
        bool operator==(const Back&) const = default;
    };
    struct Forward {
        static constexpr ActionTraits traits{.name = "Forward", .writes_profile_data = false};
        bool operator==(const Forward&) const = default;
    };
    struct Reload {
        static constexpr ActionTraits traits{.name = "Reload", .writes_profile_data = false};
        bool operator==(const Reload&) const = default;
    };
    struct GoHome {
        static constexpr ActionTraits traits{.name = "GoHome", .writes_profile_data = false};
        bool operator==(const GoHome&) const = default;
    };
    struct SubmitAddress {
        static constexpr ActionTraits traits{.name = "SubmitAddress", .writes_profile_data = false};
        std::string text;  // the address field's text, as typed
        bool operator==(const SubmitAddress&) const = default;
    };
    struct FocusAddressBar {
        static constexpr ActionTraits traits{.name = "FocusAddressBar", .writes_profile_data = false};
        bool operator==(const FocusAddressBar&) const = default;
    };
    struct Open {
        static constexpr ActionTraits traits{.name = "Open", .writes_profile_data = false};
        domain::NavigableUrl url;
        bool new_tab = false;
        bool operator==(const Open&) const = default;
    };
    struct ToggleBookmark {
        static constexpr ActionTraits traits{.name = "ToggleBookmark", .writes_profile_data = true};
        bool operator==(const ToggleBookmark&) const = default;
    };
    struct RemoveBookmark {
        static constexpr ActionTraits traits{.name = "RemoveBookmark", .writes_profile_data = true};
        domain::NavigableUrl url;
        bool operator==(const RemoveBookmark&) const = default;
    };
    struct ClearHistory {
        static constexpr ActionTraits traits{.name = "ClearHistory", .writes_profile_data = false};
        bool operator==(const ClearHistory&) const = default;
    };
    struct TogglePanel {
        static constexpr ActionTraits traits{.name = "TogglePanel", .writes_profile_data = false};
        PanelSection section = PanelSection::History;
        bool operator==(const TogglePanel&) const = default;
    };
    struct CheckForUpdates {
        static constexpr ActionTraits traits{.name = "CheckForUpdates", .writes_profile_data = false};
        bool operator==(const CheckForUpdates&) const = default;
    };
    struct InstallUpdate {
        static constexpr ActionTraits traits{.name = "InstallUpdate", .writes_profile_data = false};
        bool operator==(const InstallUpdate&) const = default;
    };
    struct DismissUpdate {
        static constexpr ActionTraits traits{.name = "DismissUpdate", .writes_profile_data = false};
        bool operator==(const DismissUpdate&) const = default;
    };
    struct SkipUpdate {
        static constexpr ActionTraits traits{.name = "SkipUpdate", .writes_profile_data = false};
        bool operator==(const SkipUpdate&) const = default;
    };
    struct RestartToUpdate {
        static constexpr ActionTraits traits{.name = "RestartToUpdate", .writes_profile_data = false};
        bool operator==(const RestartToUpdate&) const = default;
    };
    struct CreateSyncGroup {
        static constexpr ActionTraits traits{.name = "CreateSyncGroup", .writes_profile_data = true};
        bool operator==(const CreateSyncGroup&) const = default;
    };
    struct JoinSyncGroup {
        static constexpr ActionTraits traits{.name = "JoinSyncGroup", .writes_profile_data = true};
        std::string code;  // the pairing code as typed or scanned
        bool operator==(const JoinSyncGroup&) const = default;
    };
    struct LeaveSyncGroup {
        static constexpr ActionTraits traits{.name = "LeaveSyncGroup", .writes_profile_data = true};
        bool operator==(const LeaveSyncGroup&) const = default;
    };
    struct SyncNow {
        static constexpr ActionTraits traits{.name = "SyncNow", .writes_profile_data = true};
        bool operator==(const SyncNow&) const = default;
    };
    struct InstallExtension {
        static constexpr ActionTraits traits{.name = "InstallExtension", .writes_profile_data = true};
        std::string source;  // a store link or id, or the path of a .crx file or a folder
        bool operator==(const InstallExtension&) const = default;
    };
    struct SetExtensionEnabled {
        static constexpr ActionTraits traits{.name = "SetExtensionEnabled", .writes_profile_data = true};
        std::string id;
        bool enabled = false;
        bool operator==(const SetExtensionEnabled&) const = default;
    };
    struct RemoveExtension {
        static constexpr ActionTraits traits{.name = "RemoveExtension", .writes_profile_data = true};
        std::string id;
        bool operator==(const RemoveExtension&) const = default;
    };
    struct InstallUserScript {
        static constexpr ActionTraits traits{.name = "InstallUserScript", .writes_profile_data = true};
        std::string source;  // the address of a user script
        bool operator==(const InstallUserScript&) const = default;
    };
    struct SetUserScriptEnabled {
        static constexpr ActionTraits traits{.name = "SetUserScriptEnabled", .writes_profile_data = true};
        std::string id;
        bool enabled = false;
        bool operator==(const SetUserScriptEnabled&) const = default;
    };
    struct RemoveUserScript {
        static constexpr ActionTraits traits{.name = "RemoveUserScript", .writes_profile_data = true};
        std::string id;
        bool operator==(const RemoveUserScript&) const = default;
    };
    struct Profile {
        static constexpr ActionTraits traits{.name = "Profile", .writes_profile_data = true};
        ProfileAction action;
        bool operator==(const Profile&) const = default;
    };
    struct ToggleSiteInfo {
        static constexpr ActionTraits traits{.name = "ToggleSiteInfo", .writes_profile_data = false};
        bool operator==(const ToggleSiteInfo&) const = default;
    };
    struct ToggleBlockerPopup {
        static constexpr ActionTraits traits{.name = "ToggleBlockerPopup", .writes_profile_data = false};
        bool operator==(const ToggleBlockerPopup&) const = default;
    };
    struct SetSiteBlocking {
        static constexpr ActionTraits traits{.name = "SetSiteBlocking", .writes_profile_data = false};
        std::string host;
        bool enabled = false;  // blocking on for the site
        bool operator==(const SetSiteBlocking&) const = default;
    };
    struct SetBlockerEnabled {
        static constexpr ActionTraits traits{.name = "SetBlockerEnabled", .writes_profile_data = false};
        bool enabled = false;
        bool operator==(const SetBlockerEnabled&) const = default;
    };
    struct OpenDevTools {
        static constexpr ActionTraits traits{.name = "OpenDevTools", .writes_profile_data = false};
        bool operator==(const OpenDevTools&) const = default;
    };
    struct OpenPageDevTools {
        static constexpr ActionTraits traits{.name = "OpenPageDevTools", .writes_profile_data = false};
        domain::PageOwner owner;
        bool operator==(const OpenPageDevTools&) const = default;
    };
    struct ToggleExtensionPopup {
        static constexpr ActionTraits traits{.name = "ToggleExtensionPopup", .writes_profile_data = false};
        std::string id;
        AnchorRect anchor;  // the screen rectangle of the button that was clicked
        bool operator==(const ToggleExtensionPopup&) const = default;
    };

    using Variant =
        std::variant<NewTab, NewPrivateWindow, CloseTab, CloseActiveTab, ActivateTab, MoveTab, TearOffTab, CycleTab,
                     Back, Forward, Reload, GoHome, SubmitAddress, FocusAddressBar, Open, ToggleBookmark,
                     RemoveBookmark, ClearHistory, TogglePanel, CheckForUpdates, InstallUpdate, DismissUpdate,
                     SkipUpdate, RestartToUpdate, CreateSyncGroup, JoinSyncGroup, LeaveSyncGroup, SyncNow,
                     InstallExtension, SetExtensionEnabled, RemoveExtension, InstallUserScript,
                     SetUserScriptEnabled, RemoveUserScript, Profile, ToggleSiteInfo, ToggleBlockerPopup,
                     SetSiteBlocking, SetBlockerEnabled, OpenDevTools, OpenPageDevTools, ToggleExtensionPopup>;
    static constexpr std::size_t kCount = 42;

    Variant value;

    template <typename T>
    Action(T alternative)  // NOLINT(google-explicit-constructor): actions are written as their alternative
        requires std::is_constructible_v<Variant, T&&>
        : value(std::move(alternative)) {}

    // The number of the alternative in declaration order (NewTab 0 ... ToggleExtensionPopup 41).
    std::size_t index() const noexcept { return value.index(); }
    template <typename T>
    const T* get() const noexcept {
        return std::get_if<T>(&value);
    }
    const ActionTraits& traits() const noexcept {
        return std::visit([](const auto& a) -> const ActionTraits& { return std::decay_t<decltype(a)>::traits; },
                          value);
    }
    std::string_view name() const noexcept { return traits().name; }

    bool operator==(const Action&) const = default;
};
static_assert(std::variant_size_v<Action::Variant> == Action::kCount);
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    return (DeclaresActionTraits<std::variant_alternative_t<I, Action::Variant>> && ...);
}(std::make_index_sequence<Action::kCount>{}), "every action declares its traits");

// The actions of one frame, in the order the shortcuts and panels pushed them.
class ActionQueue {
public:
    void push(Action action) { actions_.push_back(std::move(action)); }
    std::span<const Action> actions() const noexcept { return actions_; }
    bool empty() const noexcept { return actions_.empty(); }
    std::size_t size() const noexcept { return actions_.size(); }
    std::vector<Action> take() { return std::exchange(actions_, {}); }

private:
    std::vector<Action> actions_;
};

// Whether the window refuses the action: a private window leaves no trace in the profile.
constexpr bool refused_in_private_window(const Action& action, bool private_window) noexcept {
    return private_window && action.traits().writes_profile_data;
}

// Whether the action gives the address field the keyboard (Ctrl+L, F6, Ctrl+T): what is
// typed right after it belongs there.
inline bool focuses_address_field(const Action& action) {
    return action.get<Action::FocusAddressBar>() || action.get<Action::NewTab>();
}

}  // namespace sf::application
