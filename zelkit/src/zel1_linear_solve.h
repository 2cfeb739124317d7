// Dense LU solver (Crout, implicit pivoting) working in place on caller-owned
// storage; used for the small normal equations of the curve fit.
#ifndef ZELKIT_ZEL1_LINEAR_SOLVE_H
#define ZELKIT_ZEL1_LINEAR_SOLVE_H

#include <cmath>
#include <utility>
#include <vector>

class zel1_linear_solve {
public:
    using row_iterator = std::vector<std::vector<float>::iterator>::iterator;
    using float_iterator = std::vector<float>::iterator;
    using int_iterator = std::vector<int>::iterator;

    // Factors the n x n matrix rows[i][j] in place (L below the diagonal with
    // unit diagonal, U on and above, of the row-permuted matrix). Returns false,
    // leaving the matrix untouched, when a row is all zeros. A pivot that
    // becomes zero during elimination is replaced by 1e-20 and not reported.
    static bool decompose(row_iterator rows, float_iterator scale, int_iterator pivots, int n)
    {
        if (n < 1)
            return true;
        for (int i = 0; i < n; ++i) {
            float big = 0.0f;
            for (int j = 0; j < n; ++j) {
                const float v = std::fabs(rows[i][j]);
                if (v > big)
                    big = v;
            }
            if (big == 0.0f)
                return false;
            scale[i] = 1.0f / big;
        }
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < j; ++i) {
                float sum = rows[i][j];
                for (int k = 0; k < i; ++k)
                    sum -= rows[i][k] * rows[k][j];
                rows[i][j] = sum;
            }
            float big = 0.0f;
            int imax = j;
            for (int i = j; i < n; ++i) {
                float sum = rows[i][j];
                for (int k = 0; k < j; ++k)
                    sum -= rows[i][k] * rows[k][j];
                rows[i][j] = sum;
                const float dum = scale[i] * std::fabs(sum);
                if (dum >= big) {
                    big = dum;
                    imax = i;
                }
            }
            if (imax != j) {
                for (int k = 0; k < n; ++k)
                    std::swap(rows[imax][k], rows[j][k]);
                scale[imax] = scale[j];
            }
            pivots[j] = imax;
            if (rows[j][j] == 0.0f)
                rows[j][j] = 1.0e-20f;
            if (j < n - 1) {
                const float dum = 1.0f / rows[j][j];
                for (int i = j + 1; i < n; ++i)
                    rows[i][j] *= dum;
            }
        }
        return true;
    }

    // Solves with the factors from decompose; b holds the right-hand side on
    // entry and the solution on return.
    static void backsubstitute(row_iterator rows, float_iterator b, int_iterator pivots, int n)
    {
        for (int i = 0; i < n; ++i) {
            const int p = pivots[i];
            float sum = b[p];
            b[p] = b[i];
            for (int j = 0; j < i; ++j)
                sum -= rows[i][j] * b[j];
            b[i] = sum;
        }
        for (int i = n - 1; i >= 0; --i) {
            float sum = b[i];
            for (int j = i + 1; j < n; ++j)
                sum -= rows[i][j] * b[j];
            b[i] = sum / rows[i][i];
        }
    }
};

#endif
