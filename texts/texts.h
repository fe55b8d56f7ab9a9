// The user-facing texts, read at start from the text block appended to the executable or from a
// language file chosen by NLSPATH and LANG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// The help screen: every line of the help section, each followed by CR LF.
extern std::string HelpText;
// The summary's head: every line of its section, each preceded by CR LF.
extern std::string FinishedText;
// The summary's tail: the lines of its section joined with nothing between them.
extern std::string FilesText;

// Picks the text source, reads it and sets the three texts, or ends the run.
void LoadTexts();
// Reads the named file whole and extracts the three texts from its block.
void ReadTextBlock(std::string_view sourceName);
// The same from the running executable's own file; its name in the view is only for messages.
void ReadOwnTextBlock(std::string_view programPath);
// Offset of the first occurrence of marker at an even offset of data, or -1.
std::int32_t FindMarker(std::string_view marker, const unsigned char* data, std::int32_t size);
// The next line of data from TextPos: up to CR LF or CR, at most 255 characters.
ShortString ReadTextLine(const unsigned char* data);

// The whole text source while ReadTextBlock runs, its size, and the next byte to read.
extern unsigned char* TextBuffer;
extern std::int32_t TextBufferSize;
extern std::int32_t TextPos;
