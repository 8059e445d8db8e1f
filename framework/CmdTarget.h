// Command targets: objects that receive window messages through a message map
// and, once automation is enabled, automation calls through a dispatch map.
//
// AFX_DISPMAP / AFX_DISPMAP_ENTRY             a class's dispatch map
// AFX_INTERFACEMAP / AFX_INTERFACEMAP_ENTRY   the interface ids a class answers
// CCmdTarget                                  message map, IDispatch, reference count
//
// How a class declares its maps (one entry per line, in dispatch-id order):
//
//   class CMyEvents : public CCmdTarget {
//       DECLARE_DYNAMIC(CMyEvents)
//   public:
//       CMyEvents() { EnableAutomation(); }
//   protected:
//       void OnThing(long code, VARIANT& buffer);
//       DECLARE_MESSAGE_MAP()
//       DECLARE_DISPATCH_MAP()
//       DECLARE_INTERFACE_MAP()
//   };
//
//   BEGIN_MESSAGE_MAP(CMyEvents, CCmdTarget)
//   END_MESSAGE_MAP()
//
//   BEGIN_DISPATCH_MAP(CMyEvents, CCmdTarget)
//       DISP_FUNCTION_ID(CMyEvents, "OnThing", 100, OnThing, VT_I4, VT_VARIANT)
//   END_DISPATCH_MAP()
//
//   BEGIN_INTERFACE_MAP(CMyEvents, CCmdTarget)
//       INTERFACE_DISPATCH(kMyEventsIid)
//   END_INTERFACE_MAP()
//
// Handlers of a dispatch map are member functions returning void, long (VT_I4)
// or bool (VT_BOOL); their parameters follow the declared automation types:
//
//   VT_I2 short   VT_I4 long   VT_UI4 ULONG   VT_I8 LONGLONG   VT_UI8 ULONGLONG
//   VT_R8 double  VT_BOOL bool VT_BSTR BSTR (borrowed for the call)
//   VT_VARIANT VARIANT&  (the caller's own variant, never converted; when the
//                        caller passed VT_BYREF|VT_VARIANT, the one it refers to)
//   VT_BYREF|VT_I4 long* (the caller must pass exactly that type)
//
// A handler reports failure by throwing a framework exception (CException*);
// Invoke turns it into DISP_E_EXCEPTION with EXCEPINFO filled in.
#pragma once

#include "framework/Exceptions.h"
#include "framework/Object.h"

#include <oaidl.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

// One dispatch member. A thunk receives the arguments already converted to
// the declared types, in declaration order (not the reversed DISPPARAMS order).
using AFX_PDISPATCH = void (*)(CCmdTarget* target, VARIANT* const* args, VARIANT* result);

struct AFX_DISPMAP_ENTRY {
    const char* lpszName;     // member name for GetIDsOfNames; nullptr ends the table
    DISPID lDispID;
    const VARTYPE* pvtParams; // declared parameter types, pvtParams[nParams] == VT_EMPTY
    UINT nParams;
    AFX_PDISPATCH pfn;
};

struct AFX_DISPMAP {
    const AFX_DISPMAP* pBaseMap;
    const AFX_DISPMAP_ENTRY* lpEntries;
};

// One interface id that the object's dispatch implementation answers:
// QueryInterface for it yields the same pointer as for IDispatch.
struct AFX_INTERFACEMAP_ENTRY {
    const IID* piid;  // nullptr ends the table
};

struct AFX_INTERFACEMAP {
    const AFX_INTERFACEMAP* pBaseMap;
    const AFX_INTERFACEMAP_ENTRY* pEntries;
};

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
// Construction
    CCmdTarget();
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    // Disconnects the automation object from outside callers (CoDisconnectObject)
    // when automation is enabled, after closing the dispatch gate.
    ~CCmdTarget() override;

// Attributes
    bool IsAutomationEnabled() const { return m_bAutomation; }
    long GetRefCount() const { return m_dwRef.load(); }

// Operations
    // Makes the object answer automation calls through its dispatch map.
    void EnableAutomation() { m_bAutomation = true; }
    // The object's one IDispatch (nullptr unless automation is enabled). With
    // bAddRef FALSE the caller borrows it and no reference is added.
    IDispatch* GetIDispatch(BOOL bAddRef);

    // The reference count starts at 1, the owner's; when it drops to 0
    // OnFinalRelease runs.
    ULONG ExternalAddRef();
    ULONG ExternalRelease();
    HRESULT ExternalQueryInterface(REFIID iid, void** ppv);

// Overrideables
    virtual const AFX_MSGMAP* GetMessageMap() const;
    virtual const AFX_DISPMAP* GetDispatchMap() const;
    virtual const AFX_INTERFACEMAP* GetInterfaceMap() const;
    // Deletes the object.
    virtual void OnFinalRelease();

// Implementation
protected:
    // Closes the dispatch gate: waits until every Invoke that has entered has
    // returned, and refuses every later one with RPC_E_DISCONNECTED. The
    // destructor of a class whose handlers use its own members calls this
    // first, so that no handler runs while those members are destroyed.
    // Idempotent. Must not be called from inside one of the object's handlers.
    void CloseDispatchGate();

    static const AFX_MSGMAP messageMap;
    static const AFX_DISPMAP dispatchMap;
    static const AFX_INTERFACEMAP interfaceMap;

private:
    static const AFX_MSGMAP_ENTRY _messageEntries[];
    static const AFX_DISPMAP_ENTRY _dispatchEntries[];
    static const AFX_INTERFACEMAP_ENTRY _interfaceEntries[];

    // The IDispatch every interface id of the map yields.
    class XDispatch : public IDispatch {
    public:
        explicit XDispatch(CCmdTarget* owner) : m_pOwner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
        HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                DISPID* rgDispId) override;
        HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                         UINT* puArgErr) override;

    private:
        CCmdTarget* m_pOwner;
    };

    const AFX_DISPMAP_ENTRY* FindDispatchEntry(DISPID id) const;
    HRESULT InvokeEntry(const AFX_DISPMAP_ENTRY& entry, WORD wFlags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepInfo, UINT* argErr);
    bool EnterDispatchGate();
    void LeaveDispatchGate();

    std::atomic<long> m_dwRef{1};
    bool m_bAutomation = false;
    XDispatch m_xDispatch{this};

    // Dispatch gate: calls in progress, and whether new calls are refused.
    SRWLOCK m_gateLock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_gateDrained = CONDITION_VARIABLE_INIT;
    long m_nActiveCalls = 0;
    bool m_bGateClosed = false;
};

// ---------------------------------------------------------------------------
// Message map macros. The entry macros (ON_...) belong to the window layer;
// END_MESSAGE_MAP supplies the terminating entry.
#define DECLARE_MESSAGE_MAP()                        \
private:                                             \
    static const AFX_MSGMAP_ENTRY _messageEntries[]; \
protected:                                           \
    static const AFX_MSGMAP messageMap;              \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                 \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return &theClass::messageMap; }        \
    const AFX_MSGMAP theClass::messageMap = {&baseClass::messageMap, &theClass::_messageEntries[0]}; \
    const AFX_MSGMAP_ENTRY theClass::_messageEntries[] = {

#define END_MESSAGE_MAP() \
    {0, 0, 0, nullptr}    \
    };

// ---------------------------------------------------------------------------
// Dispatch map macros.
#define DECLARE_DISPATCH_MAP()                        \
private:                                              \
    static const AFX_DISPMAP_ENTRY _dispatchEntries[]; \
protected:                                            \
    static const AFX_DISPMAP dispatchMap;             \
    const AFX_DISPMAP* GetDispatchMap() const override;

#define BEGIN_DISPATCH_MAP(theClass, baseClass)                                                   \
    const AFX_DISPMAP* theClass::GetDispatchMap() const { return &theClass::dispatchMap; }        \
    const AFX_DISPMAP theClass::dispatchMap = {&baseClass::dispatchMap, &theClass::_dispatchEntries[0]}; \
    const AFX_DISPMAP_ENTRY theClass::_dispatchEntries[] = {

// One member: its name, its dispatch id, the handler and the declared
// automation types of its parameters in order (none for a member without).
#define DISP_FUNCTION_ID(theClass, name, dispid, method, ...)                                    \
    {name, dispid, ::afx_dispatch::Signature<__VA_ARGS__>::types,                                \
     ::afx_dispatch::Signature<__VA_ARGS__>::count,                                              \
     &::afx_dispatch::Signature<__VA_ARGS__>::template Thunk<&theClass::method>},

#define END_DISPATCH_MAP()                     \
    {nullptr, DISPID_UNKNOWN, nullptr, 0, nullptr} \
    };

// ---------------------------------------------------------------------------
// Interface map macros. The base's entries (IDispatch for CCmdTarget) are
// answered too; IUnknown always is.
#define DECLARE_INTERFACE_MAP()                             \
private:                                                    \
    static const AFX_INTERFACEMAP_ENTRY _interfaceEntries[]; \
protected:                                                  \
    static const AFX_INTERFACEMAP interfaceMap;             \
    const AFX_INTERFACEMAP* GetInterfaceMap() const override;

#define BEGIN_INTERFACE_MAP(theClass, baseClass)                                                      \
    const AFX_INTERFACEMAP* theClass::GetInterfaceMap() const { return &theClass::interfaceMap; }     \
    const AFX_INTERFACEMAP theClass::interfaceMap = {&baseClass::interfaceMap, &theClass::_interfaceEntries[0]}; \
    const AFX_INTERFACEMAP_ENTRY theClass::_interfaceEntries[] = {

#define INTERFACE_DISPATCH(iid) {&(iid)},

#define END_INTERFACE_MAP() \
    {nullptr}               \
    };

// ---------------------------------------------------------------------------
// Implementation of DISP_FUNCTION_ID: turns a list of declared automation types
// into a parameter table and a thunk that unpacks the converted arguments.
namespace afx_dispatch {

template <VARTYPE vt> struct Arg;
template <> struct Arg<VT_I2> { static short Get(VARIANT* v) { return V_I2(v); } };
template <> struct Arg<VT_I4> { static long Get(VARIANT* v) { return V_I4(v); } };
template <> struct Arg<VT_UI4> { static ULONG Get(VARIANT* v) { return V_UI4(v); } };
template <> struct Arg<VT_I8> { static LONGLONG Get(VARIANT* v) { return V_I8(v); } };
template <> struct Arg<VT_UI8> { static ULONGLONG Get(VARIANT* v) { return V_UI8(v); } };
template <> struct Arg<VT_R8> { static double Get(VARIANT* v) { return V_R8(v); } };
template <> struct Arg<VT_BOOL> { static bool Get(VARIANT* v) { return V_BOOL(v) != VARIANT_FALSE; } };
template <> struct Arg<VT_BSTR> { static BSTR Get(VARIANT* v) { return V_BSTR(v); } };
template <> struct Arg<VT_VARIANT> { static VARIANT& Get(VARIANT* v) { return *v; } };
template <> struct Arg<VT_BYREF | VT_I4> { static long* Get(VARIANT* v) { return V_I4REF(v); } };

template <typename R> struct Result;
template <> struct Result<long> {
    static void Put(VARIANT* out, long value) { if (out) { V_VT(out) = VT_I4; V_I4(out) = value; } }
};
template <> struct Result<bool> {
    static void Put(VARIANT* out, bool value) { if (out) { V_VT(out) = VT_BOOL; V_BOOL(out) = value ? VARIANT_TRUE : VARIANT_FALSE; } }
};

template <typename M> struct MemberOf;
template <typename T, typename R, typename... A> struct MemberOf<R (T::*)(A...)> {
    using Class = T;
    using Return = R;
    static constexpr std::size_t arity = sizeof...(A);
};

template <VARTYPE... Vts>
struct Signature {
    static constexpr UINT count = sizeof...(Vts);
    static constexpr VARTYPE types[sizeof...(Vts) + 1] = {Vts..., VT_EMPTY};

    template <auto Method, std::size_t... I>
    static void Call(CCmdTarget* target, VARIANT* const* args, VARIANT* result, std::index_sequence<I...>) {
        using Traits = MemberOf<decltype(Method)>;
        auto* self = static_cast<typename Traits::Class*>(target);
        (void)args;
        if constexpr (std::is_void_v<typename Traits::Return>) {
            (void)result;
            (self->*Method)(Arg<Vts>::Get(args[I])...);
        } else {
            Result<typename Traits::Return>::Put(result, (self->*Method)(Arg<Vts>::Get(args[I])...));
        }
    }

    template <auto Method>
    static void Thunk(CCmdTarget* target, VARIANT* const* args, VARIANT* result) {
        static_assert(MemberOf<decltype(Method)>::arity == sizeof...(Vts),
                      "the dispatch entry declares a different number of parameters than the handler takes");
        Call<Method>(target, args, result, std::make_index_sequence<sizeof...(Vts)>());
    }
};

}  // namespace afx_dispatch
