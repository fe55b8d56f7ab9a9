// What a dry run would have done to the names of the groups before, so that a later group,
// which may name the same files (two reports in one), is judged as the real run would judge it.
#pragma once

#include <string>

#include "platform/platform.h"

// The host path would be removed.
void PlanGone(const std::string& host);
// The host path would name the file of these facts.
void PlanReplaced(const std::string& host, const FileFacts& facts);

enum class Planned { Nothing, Gone, Replaced };
// What is planned for the host path; facts are set when it would be replaced.
Planned PlanFor(const std::string& host, FileFacts& facts);
