// Sampled Lanczos kernels shared by every processor level: entry k of the
// 2-lobe table is L2(k / 200) (401 entries), computed in double precision
// and rounded to float; entry k of the 3-lobe table is L3(k / 100) to 8
// decimal places (301 entries and three zeros after them), the one table of
// the 3-lobe resize and of the Lanczos remap rows.
#ifndef KF_ENGINE_RESIZE_LANCZOS_TABLES_H
#define KF_ENGINE_RESIZE_LANCZOS_TABLES_H

namespace kf {

const float* Lanczos2Table();
const float* Lanczos3Table();  // kLanczos3Entries

// The 3-lobe table itself, for level code that indexes it directly.
extern const float kLanczos3Entries[304];

}  // namespace kf

#endif  // KF_ENGINE_RESIZE_LANCZOS_TABLES_H
