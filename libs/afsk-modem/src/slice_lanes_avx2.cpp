// The slices' update at eight lanes; this file alone is compiled for AVX2.
#include "slice_lanes_update.hpp"

namespace afsk_modem {

void update_avx2(const Lanes& s) { update<8>(s); }

}  // namespace afsk_modem
