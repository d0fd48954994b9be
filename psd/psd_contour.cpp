// Contour curves: points joined by Catmull-Rom segments, drawn by forward
// differencing in 512 steps into a 256-entry lookup table.
#include "psd/psd.h"

namespace {

// Multiplied by the four control points' rows, this gives the segment cubic's coefficients,
// highest power first; its last row selects the second point, so each segment starts at p1.
constexpr double kBasis[4][4] = {
    {-0.5, 1.5, -1.5, 0.5},
    {1.0, -2.5, 2.0, -0.5},
    {-0.5, 0.0, 0.5, 0.0},
    {0.0, 1.0, 0.0, 0.0},
};

// Forward differences for the step 1/512.
constexpr double kD = 1.0 / 512;
// Turns cubic coefficients into the starting value and the first, second and third forward
// differences, so each step needs only additions.
constexpr double kDifferences[4][4] = {
    {0, 0, 0, 1},
    {kD * kD * kD, kD * kD, kD, 0},
    {6 * kD * kD * kD, 2 * kD * kD, 0, 0},
    {6 * kD * kD * kD, 0, 0, 0},
};

// Rounds half up and clamps to 0..255 (a value not above 0 gives 0).
int32_t Step(double v) {
  int32_t n = psd_truncate(v + 0.5);
  return n <= 0 ? 0 : n > 255 ? 255 : n;
}

// Clamps to 0..255 and truncates, where Step rounds.
int32_t Start(double v) {
  v = v < 0 ? 0 : v > 255 ? 255 : v;
  return static_cast<int32_t>(v);
}

}  // namespace

// Computes out = a x b; out must be an array separate from a and b, because its entries are
// written while their rows are still being read.
void psd_matrix4_multiply(const double a[4][4], const double b[4][4], double out[4][4]) {
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      out[i][k] = ((a[i][0] * b[0][k] + a[i][1] * b[1][k]) + a[i][2] * b[2][k]) + a[i][3] * b[3][k];
    }
  }
}

void psd_contour_segment(uint8_t table[256], const uint8_t* x, const uint8_t* y, const uint8_t* corner, int32_t p0,
                         int32_t p1, int32_t p2, int32_t p3) {
  // At a corner the neighbour is replaced by the point itself, which flattens the tangent there
  // and gives a sharper turn.
  if (corner[p1]) p0 = p1;
  if (corner[p2]) p3 = p2;
  const int32_t points[4] = {p0, p1, p2, p3};
  double geometry[4][4] = {};
  for (int r = 0; r < 4; ++r) {
    geometry[r][0] = x[points[r]];
    geometry[r][1] = y[points[r]];
  }
  double t[4][4], d[4][4];
  psd_matrix4_multiply(kBasis, geometry, t);
  psd_matrix4_multiply(kDifferences, t, d);
  double X = d[0][0], Y = d[0][1];
  double dX = d[1][0], dY = d[1][1];
  double ddX = d[2][0], ddY = d[2][1];
  const double dddX = d[3][0], dddY = d[3][1];
  int32_t xi = Start(X), yi = Start(Y);
  table[xi] = static_cast<uint8_t>(yi);
  // 512 steps of 1/512 carry the parameter from 0 to 1; an entry is written only when the rounded
  // point moves, so the last point that reaches a given x sets it.
  for (int i = 0; i < 512; ++i) {
    X += dX;
    Y += dY;
    dX += ddX;
    dY += ddY;
    ddX += dddX;
    ddY += dddY;
    const int32_t xn = Step(X), yn = Step(Y);
    if (xn != xi || yn != yi) table[xn] = static_cast<uint8_t>(yn);
    xi = xn;
    yi = yn;
  }
}

void psd_build_contour_table(uint8_t table[256], int32_t n, const uint8_t* x, const uint8_t* y,
                             const uint8_t* corner) {
  if (n <= 0) return;
  // Entries left of the first point take its height, and entries from the last point on take the
  // last height. For example, points (0,0) and (255,255) make one segment with p0 = p1 = 0 and p2
  // = p3 = 1.
  for (int32_t i = 0; i < x[0]; ++i) table[i] = y[0];
  for (int32_t i = x[n - 1]; i <= 255; ++i) table[i] = y[n - 1];
  for (int32_t j = 0; j + 1 < n; ++j) {
    const int32_t p0 = j == 0 ? 0 : j - 1;
    const int32_t p3 = j == n - 2 ? n - 1 : j + 2;
    psd_contour_segment(table, x, y, corner, p0, j, j + 1, p3);
  }
  // The control points are written last, so the table passes exactly through them despite rounding
  // along the curve.
  for (int32_t j = 0; j < n; ++j) table[x[j]] = y[j];
}
