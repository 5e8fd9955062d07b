// The user's input that the window held while its thread waited for long work (hostloop.h).
#pragma once

namespace plat::uiview {

// Input held in a wait that has ended has not reached the widgets yet: the views show no model
// change before it has, so that it reaches what the user saw when making it.
bool HoldsInput();
// Delivers the input held in a wait that has ended now.
void DeliverHeldInput();
// The views show the model changes they kept back while held input waited.
void ShowHeldChanges();

} // namespace plat::uiview
