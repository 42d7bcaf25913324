#pragma once
// The order in which hits are read and shown: scored against the query's
// terms and years (title matches and public-sector hosts weigh more), then
// spread over hosts so that one site cannot fill the list.
#include <vector>

#include "web_search/search_types.hpp"

namespace velmora::web_search {

// Hits outside the scope or failing the term quorum are left out, and so are
// repeats by address key; the hits themselves are not changed.
std::vector<WebSearchHit> rank_hits_for_query(std::vector<WebSearchHit> hits, const QueryProfile& profile);

}  // namespace velmora::web_search
