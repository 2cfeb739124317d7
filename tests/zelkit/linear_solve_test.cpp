/*
 * Checks an in-place float linear solver against double-precision elimination and against
 * hand-picked edge cases. A System owns the matrix and hands the solver iterators to its rows;
 * decompose overwrites the matrix with its factors and fills scale and pivots, and solve then
 * turns b into the solution. That order matters, because solve reads the factors and pivots left
 * by decompose. Tests that assign a whole new matrix rebuild the row iterators first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "zelkit/src/zel1_linear_solve.h"

namespace {

// Storage for one system in the layout the solver expects.
struct System {
    // Scale and pivots start at -1, which a test can tell apart from anything the solver stored,
    // so untouched entries show up.
    explicit System(int n) : n(n), m(n, std::vector<float>(n)), scale(n, -1.0f), pivots(n, -1), b(n)
    {
        for (auto& r : m)
            rows.push_back(r.begin());
    }
    bool decompose() { return zel1_linear_solve::decompose(rows.begin(), scale.begin(), pivots.begin(), n); }
    void solve() { zel1_linear_solve::backsubstitute(rows.begin(), b.begin(), pivots.begin(), n); }

    int n;
    std::vector<std::vector<float>> m;
    // These point into the storage of m. Assigning m may replace that storage, so rows must be
    // cleared and refilled before the next decompose.
    std::vector<std::vector<float>::iterator> rows;
    std::vector<float> scale;
    std::vector<int> pivots;
    std::vector<float> b;
};

// Gaussian elimination with partial pivoting in double.
std::vector<double> reference_solve(std::vector<std::vector<double>> a, std::vector<double> b)
{
    const int n = static_cast<int>(b.size());
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        std::swap(a[c], a[p]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < n; ++r) {
            // The factor is computed before the inner loop, which starts at k = c and overwrites
            // a[r][c].
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < n; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    // Runs upwards because x[r] needs each x[k] with k > r. The matrix must be non-singular, since
    // the pivot is a divisor.
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < n; ++k)
            s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return x;
}

TEST(Zel1LinearSolve, MatchesGaussianEliminationOnWellConditionedSystems)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    for (int n = 1; n <= 8; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            System s(n);
            std::vector<std::vector<double>> a(n, std::vector<double>(n));
            std::vector<double> rhs(n);
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j)
                    a[i][j] = s.m[i][j] = u(rng);
                // diagonally dominant: the float solution is then close to the exact one
                s.m[i][i] += (s.m[i][i] >= 0 ? 1 : -1) * 10.0f * n;
                // Copied back after the float addition, so both solvers see the same rounded
                // diagonal. For n = 3 it is at least 30 in magnitude, against at most 20 for the
                // other two entries together.
                a[i][i] = s.m[i][i];
                rhs[i] = s.b[i] = u(rng);
            }
            ASSERT_TRUE(s.decompose());
            s.solve();
            const std::vector<double> x = reference_solve(a, rhs);
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(s.b[i], x[i], 1e-5 * (1 + std::fabs(x[i]))) << "n=" << n << " i=" << i;
        }
    }
}

TEST(Zel1LinearSolve, SolvesSystemsThatNeedRowExchanges)
{
    // Zero on the diagonal: only works when rows are exchanged.
    System s(3);
    // The exact solution is (1, 6/7, 23/7).
    s.m = {{0, 2, 1}, {1, 0, 0}, {3, 1, 4}};
    s.rows.clear();
    for (auto& r : s.m)
        s.rows.push_back(r.begin());
    s.b = {5, 1, 17};
    ASSERT_TRUE(s.decompose());
    s.solve();
    const std::vector<double> x = reference_solve({{0, 2, 1}, {1, 0, 0}, {3, 1, 4}}, {5, 1, 17});
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(s.b[i], x[i], 1e-5);
}

TEST(Zel1LinearSolve, EmptySystemTouchesNothing)
{
    System s(0);
    std::vector<float> guard{7};
    // The guard stands in for scale here and for b below, so a stray write at n = 0 would change
    // the 7.
    EXPECT_TRUE(zel1_linear_solve::decompose(s.rows.begin(), guard.begin(), s.pivots.begin(), 0));
    zel1_linear_solve::backsubstitute(s.rows.begin(), guard.begin(), s.pivots.begin(), 0);
    EXPECT_EQ(guard[0], 7.0f);
}

TEST(Zel1LinearSolve, OneByOne)
{
    System s(1);
    s.m[0][0] = 4.0f;
    s.b[0] = 2.0f;
    ASSERT_TRUE(s.decompose());
    EXPECT_EQ(s.pivots[0], 0);
    s.solve();
    EXPECT_FLOAT_EQ(s.b[0], 0.5f);

    // A new System holds zeros, so its single row is a zero row.
    System z(1);
    EXPECT_FALSE(z.decompose());
}

TEST(Zel1LinearSolve, ZeroRowIsReportedBeforeAnyElimination)
{
    System s(3);
    s.m = {{2, 4, 0}, {0, 0, 0}, {1, 1, 1}};
    const auto before = s.m;
    s.rows.clear();
    for (auto& r : s.m)
        s.rows.push_back(r.begin());
    EXPECT_FALSE(s.decompose());
    EXPECT_EQ(s.m, before);
    // The scale is one over the largest magnitude in the row, here 1 / 4.
    EXPECT_FLOAT_EQ(s.scale[0], 0.25f);
    EXPECT_EQ(s.scale[2], -1.0f);  // rows after the zero row get no scale
    EXPECT_EQ(s.pivots, (std::vector<int>{-1, -1, -1}));
}

TEST(Zel1LinearSolve, TiesGoToTheLaterRow)
{
    System s(2);
    s.m = {{1, 0}, {2, 1}};  // scaled magnitudes in column 0: 1 and 1
    s.rows.clear();
    for (auto& r : s.m)
        s.rows.push_back(r.begin());
    ASSERT_TRUE(s.decompose());
    // Row 0 scales to 1 * 1 and row 1 to 2 * 0.5. Keeping the first maximum would give pivot 0
    // instead.
    EXPECT_EQ(s.pivots[0], 1);
}

TEST(Zel1LinearSolve, SingularWithoutZeroRowUsesTinyPivot)
{
    System s(2);
    s.m = {{1, 2}, {1, 2}};
    s.rows.clear();
    for (auto& r : s.m)
        s.rows.push_back(r.begin());
    ASSERT_TRUE(s.decompose());
    // Elimination leaves 2 - 1 * 2 = 0 here, and the tiny value replaces it so that the division
    // in solve stays finite.
    EXPECT_EQ(s.m[1][1], 1.0e-20f);
    s.b = {1, 1};
    s.solve();
    EXPECT_TRUE(std::isfinite(s.b[0]));
    EXPECT_TRUE(std::isfinite(s.b[1]));
}

}  // namespace
