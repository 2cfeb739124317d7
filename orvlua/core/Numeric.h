// The numeric module: inverting and decomposing 4 by 4 transforms for
// scripts, stored as the table orvlua.numeric by the root module.
//
// Matrices are uBLAS matrices of doubles for transforms of row vectors
// (translation in the bottom row, perspective in the last column). A Lua
// matrix is a table of row tables; its sixteen numbers are read into plain
// values first, so that a Lua error while reading never skips a C++
// destructor, and the uBLAS part runs under the Lua-call guard.
#ifndef ORVLUA_CORE_NUMERIC_H
#define ORVLUA_CORE_NUMERIC_H

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>

// uBLAS's debug type checks copy into matrices of the default (std::allocator)
// storage, which C++20 cannot build.
#ifndef BOOST_UBLAS_TYPE_CHECK
#define BOOST_UBLAS_TYPE_CHECK 0
#endif
#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <lua.hpp>

namespace orvlua::numeric {

// std::allocator with the construct, destroy and max_size members that
// C++20 dropped and uBLAS's storage still calls.
template <class T>
struct BlasAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = BlasAllocator<U>;
    };
    BlasAllocator() noexcept = default;
    template <class U>
    BlasAllocator(const BlasAllocator<U>&) noexcept
    {
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    void destroy(U* p) noexcept
    {
        p->~U();
    }
    std::size_t max_size() const noexcept { return std::numeric_limits<std::size_t>::max() / sizeof(T); }
};

template <class T>
using BlasArray = boost::numeric::ublas::unbounded_array<T, BlasAllocator<T>>;

using Matrix = boost::numeric::ublas::matrix<double, boost::numeric::ublas::row_major, BlasArray<double>>;
using Vector = boost::numeric::ublas::vector<double, BlasArray<double>>;
using Permutation = boost::numeric::ublas::permutation_matrix<std::size_t, BlasArray<std::size_t>>;

// A Lua matrix as read: element k (from 0) is row k / 4, column k % 4.
struct Matrix4Values {
    double v[16];
};

// Adds "unmatrix" and "invertMatrix" as the table "numeric" of the table on
// the stack top, which stays on top. Returns 1.
int OpenLuaNumeric(lua_State* L);

// Reads the Lua matrix at index. Raises the standard argument error when it
// is not a table, and "incorrect number of values for MatrixF32" unless it
// holds exactly sixteen numbers. Returns 0 without reading when the stack
// top is nil (a trailing nil argument); 1 otherwise.
int GetBlasMatrix4FromLua(lua_State* L, int index, Matrix4Values& m);

// Pushes a matrix built by the script's "orvlua_CreateNewTransformMatrix"
// from the sixteen values row by row (or the error that factory raised).
// Returns 1.
int PushBlasMatrix4ToLua(lua_State* L, const Matrix4Values& m);

// Pushes an array of the first count values (1-based). Returns 1.
int PushBlasVectorToLua(lua_State* L, const double* values, int count);

Matrix ToBlas(const Matrix4Values& m);
Matrix4Values FromBlas(const Matrix& m);

// Square root of the sum of squares (0 for an empty vector).
double VectorLength(const Vector& v);
// v divided by its length, even when that is 0.
Vector VectorNormalize(const Vector& v);
// s*a + t*b, of 3-vectors.
Vector Combine(const Vector& a, const Vector& b, double s, double t);
Vector Vector3Cross(const Vector& a, const Vector& b);
// False when element (3,3) is 0; else divides every element by it.
bool NormalizeTransform4(Matrix& m);
// By LU factorization with partial pivoting; 0 for a singular matrix.
double Determinant(const Matrix& m);
// False, leaving inverse unchanged, when m is singular.
bool InvertMatrix(const Matrix& m, Matrix& inverse);
// Translation, rotation (radians, x y z), scale, shear (xy xz yz) and
// perspective of a transform; the outputs are sized 3, 3, 3, 3 and 4 by the
// caller. False when the matrix cannot be decomposed.
bool DecomposeTransform(const Matrix& m, Vector& translation, Vector& rotation, Vector& scale, Vector& shear,
                        Vector& perspective);

int lua_invertMatrix(lua_State* L);
int lua_unmatrix(lua_State* L);

}  // namespace orvlua::numeric

#endif
