// iolink_frame --ui: the frame window as a program, and its picture for documentation.
#pragma once
#include <string>
#include "CFrameRoad.h"

struct WindowOptions {
    std::string screenshot;  // write the window's picture there and exit; empty: stay open
    std::string function;    // the function to open at start (name or label); empty: none, or the
                             // first with a user interface when a picture is asked for
    std::string page;        // the page to show in it: a node of the control's tree, by text or key
};

// Runs the window until it is closed; the exit code (with a picture: 0 when it was written, 1 with
// the reason on standard error otherwise).
int RunFrameWindow(int& argc, char** argv, FrameOptions frame, const WindowOptions& window);

// Closes the frame window as its user closes it, releasing the DTM; callable from any thread (a
// stop signal's watcher). Asked before the window runs, it closes as soon as it is up.
void CloseFrameWindowFromAnyThread();

namespace plat::ui {
class Control;
}
// Whether a control's status bar shows a working connection: its first panel carries the picture
// that the control's image list names "status_connected".
bool ShowsConnected(plat::ui::Control* control);

// The directory of the pictures the controls show, beside the control module.
std::string PicturesBeside(const std::string& controlModule);
