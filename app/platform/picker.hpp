#pragma once
// The desktop's file and folder pickers, through `zenity` (found on PATH, started without
// a shell) as a child process: the frame loop never waits for it, it only looks each frame
// whether the picker has answered.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sf::app::platform {

struct PickerRequest {
    std::string title;
    bool folder = false;
    // A file filter: its name and the file-name extension it keeps ("crx"); none: every file.
    std::optional<std::pair<std::string, std::string>> filter;
};

// zenity's arguments for the request.
std::vector<std::string> zenity_arguments(const PickerRequest& request);

// What a picker answered.
struct PickerAnswer {
    std::optional<std::filesystem::path> chosen;  // none: cancelled or failed
};

// One picker at a time. Dropping it while the picker is open ends the picker.
class DesktopPicker {
public:
    // `program`: the picker looked for on PATH.
    explicit DesktopPicker(std::string program = "zenity");
    ~DesktopPicker();
    DesktopPicker(const DesktopPicker&) = delete;
    DesktopPicker& operator=(const DesktopPicker&) = delete;

    // Starts the picker; the error names the program and the reason.
    std::expected<void, std::string> open(const PickerRequest& request);
    bool is_open() const noexcept;
    // Without waiting: the answer once the picker has ended (then it is closed), else none.
    std::optional<PickerAnswer> poll();

private:
    struct Running;
    std::string program_;
    std::unique_ptr<Running> running_;
};

}  // namespace sf::app::platform
