// The first frame's OpenGL work, done ahead on a thread of its own while the application is
// made (which needs no OpenGL): with the software rasteriser, uploading the font texture and
// the first draw and present (which compile the rasteriser's pipeline for that state) cost
// tens of milliseconds that the first chrome frame otherwise waits for.
#include "platform/runner_internal.hpp"

#include <GL/gl.h>
#include <imgui_impl_opengl2.h>
#include <imgui_internal.h>

#include <memory>
#include <vector>

#include "platform/font_texture.hpp"
#include "platform/x_errors.hpp"

namespace sf::app::platform {

void Runner::start_gl_warm_up() {
    // The context is current on one thread at a time: the main thread lets it go until
    // the warm-up is over.
    glfwMakeContextCurrent(nullptr);
    gl_warm_up_ = std::async(std::launch::async, [window = window_] {
        glfwMakeContextCurrent(window);
        upload_font_texture();
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(window, &fw, &fh);
        // Small filled rectangles, each in a draw list of its own (the context's shared draw
        // data is the main thread's). Several lists, because after a few draws from client
        // arrays at new addresses the driver stops packing them into one vertex buffer, and
        // that layout needs a vertex pipeline of its own: compiled here, not in the first
        // chrome frame on the main thread.
        ImDrawListSharedData shared;
        shared.TexUvWhitePixel = ImGui::GetIO().Fonts->TexUvWhitePixel;
        shared.SetCircleTessellationMaxError(0.3f);
        constexpr int kLists = 8;
        std::vector<std::unique_ptr<ImDrawList>> lists;
        std::vector<ImDrawList*> list_pointers;
        for (int i = 0; i < kLists; ++i) {
            auto& list = lists.emplace_back(std::make_unique<ImDrawList>(&shared));
            list->_ResetForNewFrame();
            list->PushClipRect(ImVec2(0, 0), ImVec2(static_cast<float>(fw), static_cast<float>(fh)));
            list->PushTextureID(ImGui::GetIO().Fonts->TexID);
            list->AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32_WHITE);
            list_pointers.push_back(list.get());
        }
        ImDrawData data;
        data.Valid = true;
        data.CmdLists = list_pointers.data();
        data.CmdListsCount = kLists;
        for (const ImDrawList* list : list_pointers) {
            data.TotalVtxCount += list->VtxBuffer.Size;
            data.TotalIdxCount += list->IdxBuffer.Size;
        }
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = ImVec2(static_cast<float>(fw), static_cast<float>(fh));
        data.FramebufferScale = ImVec2(1, 1);
        glViewport(0, 0, fw, fh);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL2_RenderDrawData(&data);
        // The window is not mapped yet: the present shows nothing.
        glfwSwapBuffers(window);
        glFinish();
        glfwMakeContextCurrent(nullptr);
    });
}

void Runner::finish_gl_warm_up() {
    if (!gl_warm_up_.valid()) return;
    gl_warm_up_.get();
    glfwMakeContextCurrent(window_);
    install_x_error_handler();
    // The font texture holds the adopted atlas already.
    gl_objects_ = true;
    font_texture_stale_ = false;
}

}  // namespace sf::app::platform
