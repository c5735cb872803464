#pragma once

// The editor interface's error capture. Every failure the engine catches and
// carries on from (a script call that failed, an error escaping an editor
// entry point) is handed to the editor here; the game executable queues it
// the same way, where only the log shows it.

// Queues a copy of the text on the error queue the editor polls.
void TQEngineJNI_addError(const char* text);
