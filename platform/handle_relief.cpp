// The list of what gives handles back when the process has none left, the same on both hosts: the
// parts that hold handles set their relief in its slot, and a host call that finds no handle left
// asks them round by round, never any of them by name.
#include "platform/host_io.h"
#include "platform/platform.h"

namespace {

bool (*Reliefs[HandleReliefSlots])() = {};

// The first slot of each round, and the end of the last.
constexpr int RoundStart[HandleReliefRounds + 1] = {ReliefSearchesAhead, ReliefFilesInFlight,
                                                    HandleReliefSlots};

}  // namespace

void SetHandleRelief(HandleReliefSlot slot, bool (*relieve)()) {
  Reliefs[slot] = relieve;
}

// Every holder of the round is asked, also after one released some: what each gives back is
// wanted by the calls that follow.
bool RelieveHandles(int round) {
  bool released = false;
  for (int slot = RoundStart[round]; slot < RoundStart[round + 1]; ++slot) {
    if (Reliefs[slot] != nullptr) released = Reliefs[slot]() || released;
  }
  return released;
}
