#include "platform/listing_search.h"

#include <algorithm>

#include "platform/view.h"

int SearchStatus = 0;
DeliveredEntry LastDelivered;

namespace {

// The searches open now, outermost first: the walk holds one per level of its branch.
std::vector<SearchState*> OpenSearches;

void ForgetDelivered() {
  ForgetHostDelivered();
  LastDelivered.Owner = nullptr;
  LastDelivered.Listed = nullptr;
}

// The innermost open search, when dir is one of its subdirectories searched with its pattern and
// attributes: the search the read-ahead may have read ahead of the walk.
const SearchState* ParentSearch(std::string_view dir, std::string_view pattern, std::uint8_t attrs,
                                std::string_view& name) {
  if (OpenSearches.empty()) return nullptr;
  const SearchState* parent = OpenSearches.back();
  std::size_t n = parent->DosDir.size();
  if (parent->Ahead == nullptr || parent->Pattern != pattern || parent->Attrs != attrs ||
      dir.size() <= n + 1 || dir.compare(0, n, parent->DosDir) != 0 || dir.back() != '\\') {
    return nullptr;
  }
  name = dir.substr(n, dir.size() - n - 1);
  return name.find('\\') == std::string_view::npos ? parent : nullptr;
}

// Records the walk's own search for the read-ahead, so that the subdirectories it may enter are
// read ahead; a directory the host cannot hand over is not recorded.
void Record(SearchState& state, const AheadClaim& claim, std::vector<std::string>& subdirs) {
  if (!claim.Recordable) return;
  if (state.Own != nullptr) {
    for (std::uint32_t k = 0; k < state.Own->SubdirCount; ++k) {
      subdirs.emplace_back(ListedName(*state.Own, state.Own->Entries[state.Own->Subdirs[k]]));
    }
  }
  HostDirectoryStream* dir = nullptr;
  int fd = -1;
  bool opened = false;
  if (subdirs.empty() || !DirectoryToRecord(state, dir, fd, opened)) return;
  state.Ahead =
      RecordSearchAhead(claim, dir, fd, state.DosDir.size(), state.Pattern, state.Attrs, subdirs);
  if (state.Ahead == nullptr && opened) CloseDirectoryHandle(fd);
}

// The search of mask's directory: the one read ahead below the innermost open search, which the
// walk claims, or the host's own read, recorded for the read-ahead when the claim allows. Null,
// the search ended, when it fails.
SearchState* StartSearch(const ShortString& dir, std::string pattern, std::uint8_t attrs) {
  std::string_view name;
  const SearchState* parent = ParentSearch(dir, pattern, attrs, name);
  AheadClaim claim = ClaimSearchAhead(parent != nullptr ? parent->Ahead : nullptr, name);
  auto* state = new SearchState;
  state->DosDir.assign(dir.View());
  state->Pattern = std::move(pattern);
  state->Attrs = attrs;
  std::vector<std::string> subdirs;
  if (claim.Ready != nullptr) {
    state->Listing = &ClaimedListing(*claim.Ready);
    state->Ahead = claim.Ready;
  } else {
    parent = nullptr;
  }
  int code = StartHostSearch(*state, parent, name, claim.Recordable ? &subdirs : nullptr);
  if (code != 0) {
    delete state;
    EndFailedSearch(code);
    return nullptr;
  }
  if (state->Own != nullptr) state->Listing = state->Own;
  if (claim.Ready == nullptr) Record(*state, claim, subdirs);
  return state;
}

// Fills the entry from the next entry of the listing: what the host said of it when it was read.
bool DeliverListed(SearchState& state, SearchEntry& entry) {
  const DirListing& listing = *state.Listing;
  if (state.Next >= listing.Count) return false;
  const ListedEntry& listed = listing.Entries[state.Next++];
  std::string_view name = ListedName(listing, listed);
  entry.Attr = listed.Attr;
  entry.Time = listed.Time;
  entry.Size = listed.Size;
  entry.Name.Assign(name);
  NoteDelivered(state, name, listed.Twinned);
  LastDelivered.Listed = &listed;
  return true;
}

}  // namespace

void NoteDelivered(SearchState& state, std::string_view name, bool twinned) {
  LastDelivered.Owner = &state;
  LastDelivered.DosPath.assign(state.DosDir).append(name);
  LastDelivered.Name.assign(name);
  LastDelivered.Twinned = twinned;
}

SearchState* LastDeliveredAt(std::string_view expandedPath) {
  if (LastDelivered.Owner == nullptr || !EqualIgnoringCase(expandedPath, LastDelivered.DosPath)) {
    return nullptr;
  }
  return LastDelivered.Owner;
}

const SearchState* OpenSearchBelow(std::string_view expandedPath) {
  const SearchState* best = nullptr;
  for (const SearchState* s : OpenSearches) {
    std::size_t n = s->DosDir.size();
    if (n <= expandedPath.size() && (best == nullptr || n > best->DosDir.size()) &&
        EqualIgnoringCase(expandedPath.substr(0, n), s->DosDir)) {
      best = s;
    }
  }
  return best;
}

void FreeSearch(SearchState* state) {
  if (state->Ahead != nullptr) CloseSearchAhead(state->Ahead);
  FreeHostSearch(*state);
  FreeListing(state->Own);
  delete state;
}

void SearchFirst(std::string_view mask, std::uint8_t attrs, SearchEntry& entry) {
  if (entry.State != nullptr) SearchClose(entry);
  ShortString dir;
  std::string pattern;
  SplitMask(mask, dir, pattern);
  BeginHostSearch(dir);
  SearchState* state = StartSearch(dir, std::move(pattern), attrs);
  if (state == nullptr) return;
  OpenSearches.push_back(state);
  entry.State = state;
  SearchStatus = 0;
  SearchNext(entry);
}

void SearchNext(SearchEntry& entry) {
  if (entry.State == nullptr) {
    SearchStatus = ErrNoMoreFiles;
    return;
  }
  SearchState& state = *entry.State;
  ForgetDelivered();
  bool delivered =
      state.Listing != nullptr ? DeliverListed(state, entry) : state.DeliverOwn(state, entry);
  SearchStatus = delivered ? 0 : ErrNoMoreFiles;
}

void SearchClose(SearchEntry& entry) {
  SearchState* state = entry.State;
  if (state == nullptr) return;
  if (LastDelivered.Owner == state) ForgetDelivered();
  OpenSearches.erase(std::remove(OpenSearches.begin(), OpenSearches.end(), state),
                     OpenSearches.end());
  entry.State = nullptr;
  if (!KeepClosedSearch(*state)) FreeSearch(state);
}

// Read again only for an entry that has a twin, which is rare: the names left out are kept
// nowhere, least of all in what is read ahead.
bool CaseTwinOf(const SearchEntry& entry, ShortString& twin) {
  const SearchState* state = entry.State;
  if (state == nullptr || LastDelivered.Owner != state || !LastDelivered.Twinned) return false;
  CaseTwins twins(LastDelivered.Name);
  bool read = ReadForCaseTwins(*state, twins);
  return twins.Found(read, twin);
}

bool CaseTwins::Twin(std::string_view name) const {
  return name != name_ && EqualIgnoringCase(name, name_);
}

void CaseTwins::Offer(std::string_view name) {
  if (first_.empty() || ViewOrder(name, first_)) first_.assign(name);
}

bool CaseTwins::Found(bool readToEnd, ShortString& twin) const {
  twin.Assign(first_);
  return readToEnd && !first_.empty();
}
