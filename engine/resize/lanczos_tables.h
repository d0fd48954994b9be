// Sampled Lanczos kernels shared by every processor level: entry k of the
// 2-lobe table is L2(k / 200) (401 entries), of the 3-lobe table L3(k / 100)
// (301 entries), each computed in double precision and rounded to float.
#ifndef KF_ENGINE_RESIZE_LANCZOS_TABLES_H
#define KF_ENGINE_RESIZE_LANCZOS_TABLES_H

namespace kf {

const float* Lanczos2Table();
const float* Lanczos3Table();

}  // namespace kf

#endif  // KF_ENGINE_RESIZE_LANCZOS_TABLES_H
