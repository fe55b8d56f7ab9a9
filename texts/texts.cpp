/*
 * Holds the loaded texts and the reader's shared state.
 */
#include "texts/texts.h"

std::string HelpText;
std::string FinishedText;
std::string FilesText;

// Freed and nulled once the texts are copied out.
unsigned char* TextBuffer = nullptr;
std::int32_t TextBufferSize = 0;
std::int32_t TextPos = 0;
