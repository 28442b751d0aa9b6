#pragma once
// The print batch command inside the windowed program (window_print.cpp).

namespace nollex::app {

// nollex-window --print-batch DATADIR MAILBOX INDEX... --pdf FILE
int RunPrintBatch(int& argc, char** argv);

}  // namespace nollex::app
