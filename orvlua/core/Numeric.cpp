/*
 * Moves 4x4 matrices between Lua and uBLAS and gives scripts inversion and the splitting of a
 * transform into translation, rotation, scale, shear and perspective. Both script functions read
 * the table into a plain array, compute with uBLAS objects inside a guarded section, and push
 * plain values afterwards. This keeps the Lua calls that can raise errors apart from C++ objects
 * that need destroying. Matrices are stored row by row, with the translation in the last row.
 */
#include "orvlua/core/Numeric.h"

#include <cmath>

#include <boost/numeric/ublas/matrix_proxy.hpp>
#include <boost/numeric/ublas/vector_proxy.hpp>

#include "luaguard/LuaGuard.h"

namespace orvlua::numeric {

namespace ublas = boost::numeric::ublas;

namespace {

// Global Lua function that is called with the 16 values, row by row, to build the script's matrix.
const char* const kTransformFactory = "orvlua_CreateNewTransformMatrix";
const char* const kCountError = "incorrect number of values for MatrixF32";

// Not-a-number counts as "not 0", as an unordered comparison does.
bool isZero(double x)
{
    // An exact comparison without tolerance: even 1e-300 counts as not 0.
    return x == 0.0;
}

double dot3(const Vector& a, const Vector& b)
{
    return a(0) * b(0) + a(1) * b(1) + a(2) * b(2);
}

// The outputs of a decomposition, as plain values for pushing.
struct Decomposition {
    double translation[3];
    double rotation[3];
    double scale[3];
    double shear[3];
    double perspective[4];
};

void copyOut(const Vector& v, double* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = v(i);
}

const luaL_Reg kNumericFunctions[] = {
    {"unmatrix", lua_unmatrix},
    {"invertMatrix", lua_invertMatrix},
    {nullptr, nullptr},
};

}  // namespace

int OpenLuaNumeric(lua_State* L)
{
    luaL_checkstack(L, 2, "Cannot grow stack for numeric table");
    lua_newtable(L);
    luaL_register(L, nullptr, kNumericFunctions);
    // The caller's table must be on top at entry; it is at -2 here and remains as the result.
    lua_setfield(L, -2, "numeric");  // pops the new table
    return 1;
}

int GetBlasMatrix4FromLua(lua_State* L, int index, Matrix4Values& m)
{
    luaL_checktype(L, index, LUA_TTABLE);
    if (lua_isnil(L, -1))
        return 0;
    // The pushes below would shift a relative index, so it is made absolute: with 3 values on the
    // stack, -1 becomes 3 + -1 + 1 = 3. Pseudo-indices stay as they are.
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    luaL_checkstack(L, 4, "Cannot grow stack to read a matrix");
    int count = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // Entries that are not tables are skipped. Only the total number of values matters, so 4
        // rows of 4 and 2 rows of 8 are both accepted.
        if (lua_istable(L, -1)) {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0) {
                if (lua_isnumber(L, -1)) {
                    // Values past the 16th are counted but not stored, so a table that is too long
                    // is rejected below without writing beyond the array.
                    if (count < 16)
                        m.v[count] = lua_tonumber(L, -1);
                    ++count;
                }
                lua_pop(L, 1);  // value
            }
        }
        lua_pop(L, 1);  // row
    }
    if (count != 16)
        return luaL_error(L, kCountError);
    return 1;
}

int PushBlasMatrix4ToLua(lua_State* L, const Matrix4Values& m)
{
    // Room for the factory function and its 16 arguments.
    luaL_checkstack(L, 17, "Cannot grow stack to push a matrix");
    lua_getglobal(L, kTransformFactory);
    for (double x : m.v)
        lua_pushnumber(L, x);
    lua_pcall(L, 16, 1, 0);  // result or error message: one value either way
    return 1;
}

int PushBlasVectorToLua(lua_State* L, const double* values, int count)
{
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        lua_pushnumber(L, values[i]);
        // Lua arrays start at 1, so values[0] goes to index 1.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

Matrix ToBlas(const Matrix4Values& m)
{
    Matrix b(4, 4);
    // Example: k = 6 is row 1, column 2.
    for (int k = 0; k < 16; ++k)
        b(k / 4, k % 4) = m.v[k];
    return b;
}

Matrix4Values FromBlas(const Matrix& b)
{
    Matrix4Values m;
    for (int k = 0; k < 16; ++k)
        m.v[k] = b(k / 4, k % 4);
    return m;
}

double VectorLength(const Vector& v)
{
    double sum = 0.0;
    for (double x : v)
        sum += x * x;
    return std::sqrt(sum);
}

Vector VectorNormalize(const Vector& v)
{
    // The length must not be 0, since the division is not checked.
    return v / VectorLength(v);
}

// Gives s * a + t * b. With s = 1 and t the negative dot product with a unit vector b, it removes
// from a its part along b.
Vector Combine(const Vector& a, const Vector& b, double s, double t)
{
    Vector r(3);
    for (int i = 0; i < 3; ++i)
        r(i) = s * a(i) + t * b(i);
    return r;
}

Vector Vector3Cross(const Vector& a, const Vector& b)
{
    Vector r(3);
    r(0) = a(1) * b(2) - a(2) * b(1);
    r(1) = a(2) * b(0) - a(0) * b(2);
    r(2) = a(0) * b(1) - a(1) * b(0);
    return r;
}

bool NormalizeTransform4(Matrix& m)
{
    // Scales the matrix so that its last element becomes 1. With 0 there it answers false and
    // leaves m unchanged.
    const double w = m(3, 3);
    if (isZero(w))
        return false;
    m /= w;
    return true;
}

double Determinant(const Matrix& m)
{
    Matrix lu(m);
    Permutation pm(lu.size1());
    // Works on a copy; a result other than 0 means a zero pivot, so the matrix is singular and its
    // determinant is 0.
    if (ublas::lu_factorize(lu, pm) != 0)
        return 0.0;
    double det = 1.0;
    for (std::size_t i = 0; i < lu.size1(); ++i) {
        det *= lu(i, i);
        // Each row swap flips the sign. For the rows (0, 1) and (1, 0) the diagonal becomes 1, 1
        // after one swap, which gives -1.
        if (pm(i) != i)
            det = -det;
    }
    return det;
}

bool InvertMatrix(const Matrix& m, Matrix& inverse)
{
    Matrix lu(m);
    Permutation pm(lu.size1());
    if (ublas::lu_factorize(lu, pm) != 0)
        return false;
    // Solving against the identity gives the inverse. It is built apart and swapped in at the end,
    // so the caller's matrix is untouched when the factorization fails.
    Matrix result(ublas::identity_matrix<double>(lu.size1()));
    ublas::lu_substitute(lu, pm, result);
    inverse.swap(result);
    return true;
}

// Peels the parts off a working copy in a fixed order: perspective, translation, then scale and
// shear by making the three rows orthogonal, and last the angles from what remains. The vectors
// must come in sized, 3 elements each and 4 for perspective, as they are filled by index. Each
// false return comes before the first write to them.
bool DecomposeTransform(const Matrix& m, Vector& translation, Vector& rotation, Vector& scale, Vector& shear,
                        Vector& perspective)
{
    Matrix local(m);
    if (!NormalizeTransform4(local))
        return false;

    // The input with its last column set to 0, 0, 0, 1: it serves the singularity test and the
    // perspective solve.
    Matrix pmat(m);
    for (int i = 0; i < 3; ++i)
        pmat(i, 3) = 0.0;
    pmat(3, 3) = 1.0;
    if (isZero(Determinant(pmat)))
        return false;

    if (!isZero(local(0, 3)) || !isZero(local(1, 3)) || !isZero(local(2, 3))) {
        Vector r(4);
        for (int i = 0; i < 4; ++i)
            r(i) = local(i, 3);
        Matrix inverse(4, 4);
        if (!InvertMatrix(pmat, inverse))
            return false;
        // Multiplying r by the transposed inverse from the right is the same as inverse times r.
        perspective = ublas::prod(r, ublas::trans(inverse));
        for (int i = 0; i < 3; ++i)
            local(i, 3) = 0.0;
        local(3, 3) = 1.0;
    } else {
        perspective(0) = perspective(1) = perspective(2) = 0.0;
        perspective(3) = 1.0;
    }

    for (int i = 0; i < 3; ++i) {
        translation(i) = local(3, i);
        local(3, i) = 0.0;
    }

    Vector row[3] = {Vector(3), Vector(3), Vector(3)};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            row[i](j) = local(i, j);

    scale(0) = VectorLength(row[0]);
    // Must be a unit vector before the next step, whose dot product is then the length of row 1
    // along row 0.
    row[0] = VectorNormalize(row[0]);

    shear(0) = dot3(row[0], row[1]);
    // Example: rows (2, 0, 0) and (1, 3, 0) give scale 2 and shear 1; row 1 becomes (0, 3, 0) with
    // scale 3, and the shear ends as 1/3.
    row[1] = Combine(row[1], row[0], 1.0, -shear(0));

    scale(1) = VectorLength(row[1]);
    row[1] = VectorNormalize(row[1]);
    if (!isZero(scale(1)))
        shear(0) /= scale(1);

    // Row 2 loses its part along row 0 first, then its part along row 1; both shears are divided
    // by its length afterwards.
    shear(1) = dot3(row[0], row[2]);
    row[2] = Combine(row[2], row[0], 1.0, -shear(1));
    shear(2) = dot3(row[1], row[2]);
    row[2] = Combine(row[2], row[1], 1.0, -shear(2));

    scale(2) = VectorLength(row[2]);
    row[2] = VectorNormalize(row[2]);
    if (!isZero(scale(2))) {
        shear(1) /= scale(2);
        shear(2) /= scale(2);
    }

    // A flipped coordinate system: the flip goes into all three scales.
    if (dot3(row[0], Vector3Cross(row[1], row[2])) < 0.0) {
        // Example: a mirrored z axis leaves rows x, y and -z, whose triple product is -1. All
        // scales become -1 and the rows turn into a proper rotation.
        for (int i = 0; i < 3; ++i) {
            scale(i) = -scale(i);
            row[i] = -row[i];
        }
    }

    // Angles are in radians. A quarter turn with row 0 = (0, 1, 0) and row 2 = (0, 0, 1) gives 0
    // here, 0 for rotation(0) and pi/2 for rotation(2).
    rotation(1) = std::asin(-row[0](2));
    if (!isZero(std::cos(rotation(1)))) {
        rotation(0) = std::atan2(row[1](2), row[2](2));
        rotation(2) = std::atan2(row[0](1), row[0](0));
    } else {
        rotation(0) = std::atan2(-row[2](0), row[1](1));
        rotation(2) = 0.0;
    }
    return true;
}

int lua_invertMatrix(lua_State* L)
{
    Matrix4Values in;
    if (GetBlasMatrix4FromLua(L, 1, in) == 0)
        return 0;
    Matrix4Values out;
    bool inverted = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            Matrix inverse(4, 4);
            inverted = InvertMatrix(ToBlas(in), inverse);
            if (inverted)
                out = FromBlas(inverse);
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    // A singular matrix is not an error: the script gets no result.
    if (!inverted)
        return 0;
    return PushBlasMatrix4ToLua(L, out);
}

int lua_unmatrix(lua_State* L)
{
    Matrix4Values in;
    if (GetBlasMatrix4FromLua(L, 1, in) == 0)
        return 0;
    Decomposition d;
    bool decomposed = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            Vector t(3), r(3), s(3), sh(3), p(4);
            decomposed = DecomposeTransform(ToBlas(in), t, r, s, sh, p);
            if (decomposed) {
                copyOut(t, d.translation, 3);
                copyOut(r, d.rotation, 3);
                copyOut(s, d.scale, 3);
                copyOut(sh, d.shear, 3);
                copyOut(p, d.perspective, 4);
            }
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    if (!decomposed)
        return 0;
    // Room for the five result tables and the number being stored in the last one.
    luaL_checkstack(L, 7, "Cannot grow stack for the decomposition");
    PushBlasVectorToLua(L, d.translation, 3);
    PushBlasVectorToLua(L, d.rotation, 3);
    PushBlasVectorToLua(L, d.scale, 3);
    PushBlasVectorToLua(L, d.shear, 3);
    PushBlasVectorToLua(L, d.perspective, 4);
    return 5;
}

}  // namespace orvlua::numeric
