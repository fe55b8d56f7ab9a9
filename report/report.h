// The duplicate report: groups of files with equal digests, written as numbered blocks of lines.
#pragma once

#include <string_view>

// Consumes FileList and writes every group of two or more distinct paths to OutputName.
void ReportDuplicates();

// A heap copy of a text: its length byte and its characters, exactly length + 1 bytes.
unsigned char* CopyString(std::string_view text);
// Releases a copy; null is ignored.
void FreeString(unsigned char* copy);
// The DisposeItem of every group: frees the copy and sets the reference to null.
void FreeStringItem(void** item);
// The Compare of every group: true when the two stored texts differ in length or any byte.
bool ItemsDiffer(const void* earlier, const void* later);
// True when all sixteen bytes of the two digests agree.
bool DigestsEqual(const unsigned char* a, const unsigned char* b);
