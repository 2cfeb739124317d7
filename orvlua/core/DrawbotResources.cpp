/*
 * Gives Lua scripts userdata objects for drawing images, paths, pens, shaders and suppliers, and
 * the library tables that make some of them. Each kind pairs a metatable name with a method table;
 * the metatable is ensured before an object is created, and a checker tests a userdata against it
 * before its block is used. Lua argument errors are raised first, while no C++ object needs
 * destroying; host calls that draw or create then run under luaguard, and a failure is raised only
 * after the guarded part has returned. A null pointer in a block marks a dead object, so Release
 * followed by __gc gives up a resource once.
 */
#include "orvlua/core/DrawbotResources.h"

#include <climits>
#include <type_traits>
#include <vector>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/Anchors.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"

namespace orvlua::drawbot {

// These strings are registry keys: the same constant must serve the metatable's creation and the
// luaL_checkudata test, or every object of that kind would be refused. The extern declarations in
// the header give them external linkage, which a namespace-scope const would otherwise lack.
const char* const kImageMetatableName = "orvlua.orvImageInterface";
const char* const kPathMetatableName = "orvlua.orvPathInterface";
const char* const kPenMetatableName = "orvlua.drawbot.PenInterface";
const char* const kShaderMetatableName = "orvlua.Shader";
const char* const kSupplierMetatableName = "orvlua.drawbot.orvSupplierInterface";

namespace {

using orvui::drawbot::PathInterface;
using orvui::drawbot::PointF;
using orvui::drawbot::RectF;

// One kind of object: its metatable's name and entries (methods and
// metamethods).
struct Kind {
    // Passed to luaL_getmetatable after the metatable is ensured, so both steps agree on the key.
    const char* metatable;
    // Ends with a {nullptr, nullptr} entry, as luaL_Reg lists must.
    const luaL_Reg* methods;
};

// Creates the kind's metatable when the registry lacks it. Stack: unchanged.
void ensureMetatable(lua_State* L, const Kind& kind)
{
    utility::EnsureMethodMetatable(L, kind.metatable, kind.methods, "Cannot grow stack for a drawing resource");
}

// Opener body: the metatable, then the library; leaves the library.
int openKind(lua_State* L, const Kind& kind, const char* libName, const luaL_Reg* functions)
{
    ensureMetatable(L, kind);
    // luaL_register leaves the library table on top of the stack, which is what the returned 1
    // hands to the caller and what the pen opener adds its constants to.
    luaL_register(L, libName, functions);
    return 1;
}

// The context of the drawing object at index 1, or null when it is dead.
Drawbot* liveContext(lua_State* L)
{
    // The type check raises for a wrong argument, so null here means only that the object is of
    // the right type but its context is gone.
    return orvlua_checkDrawbot(L, 1)->context;
}

// Releases a counted reference once and clears the pointer.
template <class T>
void dropReference(T*& p) noexcept
{
    if (p) {
        // The pointer is cleared before the decrement, so a second Release, or the __gc that
        // follows a Release, finds null and does not decrement again.
        T* old = p;
        p = nullptr;
        old->DecrementRefCount();
    }
}

// The method pattern of a drawing object: nothing when it has no object
// (released, or its drawing gone); read(L) reads the arguments (argument
// errors raise while no C++ object lives) and answers the host part
// run(object), which holds plain values only; run goes under the guard and a
// result it answers is pushed afterwards.
template <class T, class Read>
int objectMethod(lua_State* L, T* object, Read&& read)
{
    // This test comes before any argument is read, so a call on a dead object returns nothing even
    // when its other arguments are wrong.
    if (!object)
        return 0;
    auto run = read(L);
    // run is still in scope when raise leaves this function. A Lua error may leave by longjmp,
    // which skips destructors, so a captured string or vector could leak; the assertion stops such
    // a capture at compile time.
    static_assert(std::is_trivially_destructible_v<decltype(run)>, "a host part holds plain values only");
    using Result = std::invoke_result_t<decltype(run)&, T&>;
    // f carries a failure out of the guarded call, so that raising happens in plain code after the
    // host's frames are gone.
    luaguard::Failure f;
    if constexpr (std::is_void_v<Result>) {
        luaguard::guarded([&] { run(*object); }, f);
        return f.failed ? luaguard::raise(L, f) : 0;
    } else {
        // Declared outside the lambda so the value survives the guarded call. It needs a default
        // value because the host part may fail before assigning it, in which case it is not
        // pushed.
        Result result{};
        luaguard::guarded([&] { result = run(*object); }, f);
        return f.failed ? luaguard::raise(L, f) : luaguard::pushPlain(L, result);
    }
}

using luaguard::noArguments;

// ---- image ----

int imageGC(lua_State* L)
{
    dropReference(orvlua_checkImage(L, 1)->image);
    return 0;
}

int imageToString(lua_State* L)
{
    // Prints the host object's address, not the userdata's, so the text changes to a null pointer
    // after Release.
    lua_pushfstring(L, "ImageInterface(%p)", static_cast<void*>(orvlua_checkImage(L, 1)->image));
    return 1;
}

const luaL_Reg kImageMethods[] = {
    {"__gc", imageGC},
    {"__tostring", imageToString},
    {"GetWidth",
     [](lua_State* L) {
         ImageProxy* p = orvlua_checkImage(L, 1);
         // A released image gives no value at all, which a script sees as nil in an assignment; a
         // width of 0 would be a real answer from the host.
         if (!p->image)
             return 0;
         lua_pushinteger(L, p->image->GetWidth());
         return 1;
     }},
    {"GetHeight",
     [](lua_State* L) {
         ImageProxy* p = orvlua_checkImage(L, 1);
         if (!p->image)
             return 0;
         lua_pushinteger(L, p->image->GetHeight());
         return 1;
     }},
    {"Release",
     [](lua_State* L) {
         dropReference(orvlua_checkImage(L, 1)->image);
         return 0;
     }},
    {nullptr, nullptr},
};

const Kind kImageKind{kImageMetatableName, kImageMethods};

// ---- path ----

void releasePath(PathProxy* p) noexcept
{
    // Same order as dropReference: clear first, then free. Deleting null does nothing, so a path
    // already released needs no test here.
    PathP* handle = p->handle;
    p->handle = nullptr;
    delete handle;
}

// Checks the path object at 1 and answers its path, or null when the method
// has nothing to act on.
PathInterface* checkedPath(lua_State* L)
{
    // Null covers two cases: the handle was released, or it exists but holds no path because the
    // drawing had no supplier when newPath ran.
    return PathOf(orvlua_checkPathInterface(L, 1));
}

int pathMoveTo(lua_State* L)
{
    return objectMethod(L, checkedPath(L), [](lua_State* L_) {
        // The coordinates are read here, outside the guard, and captured by value, so the host
        // part needs no access to the Lua stack.
        const float x = ToFloat(luaL_checknumber(L_, 2)), y = ToFloat(luaL_checknumber(L_, 3));
        return [x, y](PathInterface& path) { path.MoveTo(x, y); };
    });
}

int pathLineTo(lua_State* L)
{
    return objectMethod(L, checkedPath(L), [](lua_State* L_) {
        const float x = ToFloat(luaL_checknumber(L_, 2)), y = ToFloat(luaL_checknumber(L_, 3));
        return [x, y](PathInterface& path) { path.LineTo(x, y); };
    });
}

int pathBezierTo(lua_State* L)
{
    return objectMethod(L, checkedPath(L), [](lua_State* L_) {
        // The points follow the curve's order: first control point, second control point, end. All
        // three are read before the host is called, so a bad third argument leaves the path
        // unchanged.
        PointF c1, c2, end;
        GetPointF32FromLua(L_, 2, c1);
        GetPointF32FromLua(L_, 3, c2);
        GetPointF32FromLua(L_, 4, end);
        return [c1, c2, end](PathInterface& path) { path.BezierTo(c1, c2, end); };
    });
}

int pathAddRect(lua_State* L)
{
    return objectMethod(L, checkedPath(L), [](lua_State* L_) {
        RectF r;
        GetRectF32FromLua(L_, 2, r);
        return [r](PathInterface& path) { path.AddRect(r); };
    });
}

int pathClosePath(lua_State* L)
{
    // noArguments wraps the host part as a reader that takes nothing from the stack, so extra
    // script arguments are ignored.
    return objectMethod(L, checkedPath(L), noArguments([](PathInterface& path) { path.ClosePath(); }));
}

int pathAddArc(lua_State* L)
{
    return objectMethod(L, checkedPath(L), [](lua_State* L_) {
        PointF centre;
        GetPointF32FromLua(L_, 2, centre);
        const float radius = ToFloat(luaL_checknumber(L_, 3));
        // The two angles are optional: AddArc(centre, 10) reaches the host as radius 10, start 0,
        // end 360. An explicit nil also selects the default.
        const float start = ToFloat(luaL_optnumber(L_, 4, 0));
        const float end = ToFloat(luaL_optnumber(L_, 5, 360));
        return [centre, radius, start, end](PathInterface& path) { path.AddArc(centre, radius, start, end); };
    });
}

int pathRelease(lua_State* L)
{
    // Serves both Release and __gc; the second call finds a null handle.
    releasePath(orvlua_checkPathInterface(L, 1));
    return 0;
}

int pathToString(lua_State* L)
{
    lua_pushfstring(L, "orvPathInterface(%p)", static_cast<void*>(orvlua_checkPathInterface(L, 1)->handle));
    return 1;
}

const luaL_Reg kPathMethods[] = {
    {"MoveTo", pathMoveTo},       {"LineTo", pathLineTo}, {"BezierTo", pathBezierTo}, {"AddRect", pathAddRect},
    {"ClosePath", pathClosePath}, {"AddArc", pathAddArc}, {"Release", pathRelease},   {"__gc", pathRelease},
    {"__tostring", pathToString}, {nullptr, nullptr},
};

const Kind kPathKind{kPathMetatableName, kPathMethods};

int newPath(lua_State* L)
{
    Drawbot* context = liveContext(L);
    if (!context)
        return 0;
    // Ensured here as well as in the opener, because a script can reach this function through a
    // drawing object without the metatable being certain to exist; luaL_getmetatable would then
    // push nil and the object would have no methods.
    ensureMetatable(L, kPathKind);
    auto* p = static_cast<PathProxy*>(lua_newuserdata(L, sizeof(PathProxy))); /* push path object */
    // New userdata memory is uninitialised. The handle must be null before the metatable is set,
    // since from then on __gc may run on this block and delete whatever the field holds.
    p->handle = nullptr;
    luaL_getmetatable(L, kPathMetatableName);
    lua_setmetatable(L, -2);
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            // The handle is stored in the block before the host makes the path, so if NewPath
            // throws, the collector still frees the handle through __gc.
            p->handle = new PathP;
            // Without a supplier the script still gets a path object, but its handle is empty and
            // its drawing methods do nothing.
            if (const SupplierInterface* supplier = context->GetSupplier())
                p->handle->Reset(supplier->NewPath());
        },
        f);
    return f.failed ? luaguard::raise(L, f) : 1;
}

const luaL_Reg kPathFunctions[] = {{"newPath", newPath}, {nullptr, nullptr}};

// ---- pen ----

PenInterface* checkedPen(lua_State* L)
{
    // Null once the pen is released, or when it was made without a supplier; objectMethod turns
    // that into no result.
    return orvlua_checkPenInterface(L, 1)->pen;
}

int penRelease(lua_State* L)
{
    dropReference(orvlua_checkPenInterface(L, 1)->pen);
    return 0;
}

int penToString(lua_State* L)
{
    lua_pushfstring(L, "PenInterface(%p)", static_cast<void*>(orvlua_checkPenInterface(L, 1)->pen));
    return 1;
}

int penSetWidth(lua_State* L)
{
    return objectMethod(L, checkedPen(L), [](lua_State* L_) {
        const auto value = ToFloat(luaL_checknumber(L_, 2));
        return [value](PenInterface& pen) { pen.SetWidth(value); };
    });
}

int penGetWidth(lua_State* L)
{
    // The cast fixes the result type that objectMethod deduces, and so the kind of Lua value
    // pushed: a lua_Number here, a lua_Integer for the join and cap getters.
    return objectMethod(L, checkedPen(L),
                        noArguments([](PenInterface& pen) { return static_cast<lua_Number>(pen.GetWidth()); }));
}

int penSetMiterLimit(lua_State* L)
{
    return objectMethod(L, checkedPen(L), [](lua_State* L_) {
        const auto value = ToFloat(luaL_checknumber(L_, 2));
        return [value](PenInterface& pen) { pen.SetMiterLimit(value); };
    });
}

int penGetMiterLimit(lua_State* L)
{
    return objectMethod(L, checkedPen(L),
                        noArguments([](PenInterface& pen) { return static_cast<lua_Number>(pen.GetMiterLimit()); }));
}

int penSetLineJoin(lua_State* L)
{
    return objectMethod(L, checkedPen(L), [](lua_State* L_) {
        // The bounds passed are those of int, not the 0 to 2 of kPenConstants, so they keep the
        // conversion in range but leave the choice of known values to the host.
        const int value = utility::CheckEnumerator(L_, 2, luaL_checknumber(L_, 2), INT_MIN, INT_MAX, "line join");
        return [value](PenInterface& pen) { pen.SetLineJoin(value); };
    });
}

int penGetLineJoin(lua_State* L)
{
    return objectMethod(L, checkedPen(L),
                        noArguments([](PenInterface& pen) { return static_cast<lua_Integer>(pen.GetLineJoin()); }));
}

int penSetLineCap(lua_State* L)
{
    return objectMethod(L, checkedPen(L), [](lua_State* L_) {
        const int value = utility::CheckEnumerator(L_, 2, luaL_checknumber(L_, 2), INT_MIN, INT_MAX, "line cap");
        return [value](PenInterface& pen) { pen.SetLineCap(value); };
    });
}

int penGetLineCap(lua_State* L)
{
    return objectMethod(L, checkedPen(L),
                        noArguments([](PenInterface& pen) { return static_cast<lua_Integer>(pen.GetLineCap()); }));
}

// The dash lengths are the arguments 2 to n - 1: the last argument is not
// part of the pattern.
int penSetDashPattern(lua_State* L)
{
    PenInterface* pen = checkedPen(L);
    if (!pen)
        return 0;
    int n = lua_gettop(L);
    // A first pass only checks the numbers, because luaL_checknumber can raise and no vector may
    // be alive then. The second pass uses lua_tonumber, which does not raise.
    for (int i = 2; i <= n - 1; ++i)
        luaL_checknumber(L, i);
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            std::vector<float> lengths;
            // With the pen at index 1, SetDashPattern(4, 2, 0) has n = 4, so indexes 2 and 3 give
            // the lengths {4, 2}. A call with one number has n = 2 and passes an empty pattern.
            for (int i = 2; i <= n - 1; ++i)
                lengths.push_back(ToFloat(lua_tonumber(L, i)));
            pen->SetDashPattern(lengths.data(), lengths.size());
        },
        f);
    return f.failed ? luaguard::raise(L, f) : 0;
}

const luaL_Reg kPenMethods[] = {
    {"__gc", penRelease},
    {"__tostring", penToString},
    {"Release", penRelease},
    {"SetWidth", penSetWidth},
    {"GetWidth", penGetWidth},
    {"SetMiterLimit", penSetMiterLimit},
    {"GetMiterLimit", penGetMiterLimit},
    {"SetLineJoin", penSetLineJoin},
    {"GetLineJoin", penGetLineJoin},
    {"SetLineCap", penSetLineCap},
    {"GetLineCap", penGetLineCap},
    {"SetDashPattern", penSetDashPattern},
    {nullptr, nullptr},
};

const Kind kPenKind{kPenMetatableName, kPenMethods};

// Pushes a new object of a counted kind, then fills it with make()'s object
// (adopting one reference). Stack: +1.
template <class Proxy, class T, class Make>
int pushMade(lua_State* L, const Kind& kind, T* Proxy::*field, Make&& make)
{
    // The proxy type and the host type are both deduced from the member pointer, so one function
    // serves pens and shaders alike.
    ensureMetatable(L, kind);
    auto* p = static_cast<Proxy*>(lua_newuserdata(L, sizeof(Proxy))); /* push object */
    // Must precede lua_setmetatable: the kind's __gc reads this field, and it would otherwise
    // decrement through an uninitialised pointer.
    p->*field = nullptr;
    luaL_getmetatable(L, kind.metatable);
    lua_setmetatable(L, -2);
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            // If make throws, the field is still null and the object left for the collector is
            // dead. If make answers null, the script receives that dead object rather than nil.
            T* made = make();
            // This is the count that dropReference gives back on Release or __gc. It is taken
            // before the pointer is stored, so a non-null field always stands for one counted
            // reference.
            if (made)
                made->IncrementRefCount();
            p->*field = made;
        },
        f);
    return f.failed ? luaguard::raise(L, f) : 1;
}

int newPen(lua_State* L)
{
    Drawbot* context = liveContext(L);
    if (!context)
        return 0;
    // Colour and width are read before pushMade creates anything, so an argument error leaves no
    // half-made pen.
    ColorRGBA colour;
    GetColorRGBAFromLua(L, 2, colour);
    float width = ToFloat(luaL_checknumber(L, 3));
    const SupplierInterface* supplier = context->GetSupplier();
    // Capturing by reference is fine because pushMade calls the lambda before it returns and does
    // not keep it.
    return pushMade(L, kPenKind, &PenProxy::pen,
                    [&]() -> PenInterface* { return supplier ? supplier->NewPen(colour, width) : nullptr; });
}

const luaL_Reg kPenFunctions[] = {{"newPen", newPen}, {nullptr, nullptr}};

struct PenConstant {
    const char* name;
    int value;
};

// The setters forward these numbers to the host as integers, so they must match the host's values.
// Join and cap numbers are not interchangeable: Round is 2 for a join but 1 for a cap. Each
// Default repeats the 0 entry of its group, Miter and Flat.
const PenConstant kPenConstants[] = {
    {"kLineJoinType_Miter", 0}, {"kLineJoinType_Bevel", 1}, {"kLineJoinType_Round", 2}, {"kLineJoinType_Default", 0},
    {"kLineCapType_Flat", 0},   {"kLineCapType_Round", 1},  {"kLineCapType_Square", 2}, {"kLineCapType_Default", 0},
};

// ---- shader ----

int shaderRelease(lua_State* L)
{
    dropReference(orvlua_checkShaderInterface(L, 1)->shader);
    return 0;
}

int shaderToString(lua_State* L)
{
    lua_pushfstring(L, "ShaderInterface(%p)", static_cast<void*>(orvlua_checkShaderInterface(L, 1)->shader));
    return 1;
}

const luaL_Reg kShaderMethods[] = {
    {"__gc", shaderRelease}, {"__tostring", shaderToString}, {"Release", shaderRelease}, {nullptr, nullptr}};

const Kind kShaderKind{kShaderMetatableName, kShaderMethods};

// Both shader constructors take the same four arguments, so they share this record and its reader.
struct ShaderArgs {
    PointF a, b;
    ColorRGBA ca, cb;
};

// Reads point, point, colour, colour (before any object exists).
ShaderArgs readShaderArgs(lua_State* L)
{
    ShaderArgs s;
    // Index 1 is the drawing object, so the shader's own arguments start at 2. Reading stops at
    // the first bad one.
    GetPointF32FromLua(L, 2, s.a);
    GetPointF32FromLua(L, 3, s.b);
    GetColorRGBAFromLua(L, 4, s.ca);
    GetColorRGBAFromLua(L, 5, s.cb);
    return s;
}

int newLinearShader(lua_State* L)
{
    Drawbot* context = liveContext(L);
    if (!context)
        return 0;
    ShaderArgs s = readShaderArgs(L);
    const SupplierInterface* supplier = context->GetSupplier();
    // The return type is spelled out because the two return statements have different types,
    // nullptr and a host pointer, and deduction would fail.
    return pushMade(L, kShaderKind, &ShaderProxy::shader, [&]() -> ShaderInterface* {
        if (!supplier)
            return nullptr;
        // The two colours become stops at 0 and 1, the ends of the gradient. The vector is built
        // inside the lambda so that its allocation happens under the guard and it is destroyed
        // before any Lua error is raised.
        std::vector<orvui::drawbot::ColorStop> stops{{0.0f, s.ca}, {1.0f, s.cb}};
        return supplier->NewLinearShader(s.a, s.b, stops);
    });
}

int newRadialShader(lua_State* L)
{
    Drawbot* context = liveContext(L);
    if (!context)
        return 0;
    ShaderArgs s = readShaderArgs(L);
    const SupplierInterface* supplier = context->GetSupplier();
    // Unlike the linear form, the two colours go to the host directly, with no stop list.
    return pushMade(L, kShaderKind, &ShaderProxy::shader, [&]() -> ShaderInterface* {
        return supplier ? supplier->NewRadialShader(s.a, s.b, s.ca, s.cb) : nullptr;
    });
}

const luaL_Reg kShaderFunctions[] = {
    {"newLinearShader", newLinearShader}, {"newRadialShader", newRadialShader}, {nullptr, nullptr}};

// ---- supplier ----

int supplierGC(lua_State* L)
{
    // Only the type is checked. The supplier is borrowed, so collecting the object must not
    // release it.
    orvlua_checkSupplier(L, 1);
    return 0;
}

int supplierToString(lua_State* L)
{
    // Prints the address of the userdata block, unlike the other kinds, so the text stays the same
    // after the borrowed supplier is gone.
    lua_pushfstring(L, "orvSupplierInterface(%p)", static_cast<void*>(orvlua_checkSupplier(L, 1)));
    return 1;
}

const luaL_Reg kSupplierMethods[] = {{"__gc", supplierGC}, {"__tostring", supplierToString}, {nullptr, nullptr}};
// Lets luaL_register create a library table with no functions in it, for kinds that scripts
// receive but cannot make.
const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

const Kind kSupplierKind{kSupplierMetatableName, kSupplierMethods};

// Has the lua_CFunction shape so that lua_cpcall can run it; the protected call discards results,
// and its stack is separate from the caller's.
int ensureImageKind(lua_State* L)
{
    ensureMetatable(L, kImageKind);
    return 0;
}

int ensureSupplierKind(lua_State* L)
{
    ensureMetatable(L, kSupplierKind);
    return 0;
}

}  // namespace

int newProxyFromImage(lua_State* L, boost::intrusive_ptr<ImageInterface> image)
{
    void* block = nullptr;
    // The metatable is made in a protected call because a raised error would skip the destructor
    // of image and leak its reference. On failure the message is popped and block stays null, so
    // the nil below is the only value pushed.
    if (lua_cpcall(L, ensureImageKind, nullptr) != 0)
        lua_pop(L, 1); /* error message */
    else
        block = anchors::NewUserdataProtected(L, sizeof(ImageProxy), kImageMetatableName);
    if (!block) {
        lua_pushnil(L);
        return 1;
    }
    // The block takes its own reference; the one held by image is dropped when this function
    // returns. No Lua call comes between creating the block and filling it, so __gc cannot run on
    // it in between.
    ImageInterface* p = image.get();
    if (p)
        p->IncrementRefCount();
    static_cast<ImageProxy*>(block)->image = p;
    return 1;
}

int PushSupplierToLua(lua_State* L, const SupplierInterface* supplier, SupplierProxy** out)
{
    // Cleared first, so the caller sees null on every path that ends in nil.
    if (out)
        *out = nullptr;
    void* block = nullptr;
    if (lua_cpcall(L, ensureSupplierKind, nullptr) != 0)
        lua_pop(L, 1); /* error message */
    else
        block = anchors::NewUserdataProtected(L, sizeof(SupplierProxy), kSupplierMetatableName);
    if (!block) {
        lua_pushnil(L);
        return 1;
    }
    auto* p = static_cast<SupplierProxy*>(block);
    // No reference is taken: the pointer is only as good as the host's supplier.
    p->supplier = supplier;
    // The block belongs to Lua, so a caller that keeps this pointer must make sure the object has
    // not been collected before writing through it.
    if (out)
        *out = p;
    return 1;
}

// luaL_checkudata raises on a mismatch instead of returning null, so callers need to test only the
// pointer inside the block. Because it raises, it must be called while no C++ object needs
// destroying.
SupplierProxy* orvlua_checkSupplier(lua_State* L, int index)
{
    return static_cast<SupplierProxy*>(luaL_checkudata(L, index, kSupplierMetatableName));
}

ImageProxy* orvlua_checkImage(lua_State* L, int index)
{
    return static_cast<ImageProxy*>(luaL_checkudata(L, index, kImageMetatableName));
}

PathProxy* orvlua_checkPathInterface(lua_State* L, int index)
{
    return static_cast<PathProxy*>(luaL_checkudata(L, index, kPathMetatableName));
}

PenProxy* orvlua_checkPenInterface(lua_State* L, int index)
{
    return static_cast<PenProxy*>(luaL_checkudata(L, index, kPenMetatableName));
}

ShaderProxy* orvlua_checkShaderInterface(lua_State* L, int index)
{
    return static_cast<ShaderProxy*>(luaL_checkudata(L, index, kShaderMetatableName));
}

PathInterface* PathOf(const PathProxy* proxy)
{
    // The proxy itself must not be null; checker results satisfy this.
    return proxy->handle ? proxy->handle->Get() : nullptr;
}

int luaopen_orvImageInterface(lua_State* L)
{
    return openKind(L, kImageKind, "ImageInterface", kNoFunctions);
}

int luaopen_orvPathInterface(lua_State* L)
{
    return openKind(L, kPathKind, "PathInterface", kPathFunctions);
}

int luaopen_orvluaSupplier(lua_State* L)
{
    return openKind(L, kSupplierKind, "orvSupplierInterface", kNoFunctions);
}

}  // namespace orvlua::drawbot

extern "C" int luaopen_orvlua_drawbot_PenInterface(lua_State* L)
{
    using namespace orvlua::drawbot;
    openKind(L, kPenKind, "PenInterface", kPenFunctions);
    // The library table is on top after openKind. Each number pushed moves it to -2, and
    // lua_setfield pops that number, so the table is on top again for the next round and for the
    // return.
    for (const PenConstant& c : kPenConstants) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    return 1;
}

extern "C" int luaopen_orvlua_drawbot_ShaderInterface(lua_State* L)
{
    using namespace orvlua::drawbot;
    return openKind(L, kShaderKind, "Shader", kShaderFunctions);
}
