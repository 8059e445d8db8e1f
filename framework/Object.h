// Root of the framework's class tree.
//
// CRuntimeClass     a class's name and base, for run-time class queries
// CObject           root class with GetRuntimeClass / IsKindOf
// AFX_MSGMAP        a class's message map: its own table and its base's map
// AFX_MSGMAP_ENTRY  one entry of a message map (tables end with a 0 message)
//
// DECLARE_DYNAMIC(C) in the class body and IMPLEMENT_DYNAMIC(C, Base) in one
// source file give C a class record named "C" whose base is Base's record
// (no dynamic creation).
#pragma once

#include <windows.h>

struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;

    bool IsDerivedFrom(const CRuntimeClass* base) const {
        for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
            if (c == base) return true;
        return false;
    }
};

class CObject {
public:
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
    virtual ~CObject() = default;

    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
};

inline const CRuntimeClass CObject::classCObject = {"CObject", nullptr};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                 \
public:                                             \
    static const CRuntimeClass class##class_name;   \
    const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(class_name, base_name)                                             \
    const CRuntimeClass class_name::class##class_name = {#class_name, RUNTIME_CLASS(base_name)}; \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return &class##class_name; }

class CCmdTarget;

// A handler thunk: calls the member function of the concrete class with the
// message's parameters unpacked, and returns the message's result.
using AFX_PMSG = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // window message; WM_COMMAND for commands; 0 ends the table
    UINT nCode;     // for WM_COMMAND: the notification code (BN_CLICKED, ...)
    UINT nID;       // for WM_COMMAND: the control or command id
    AFX_PMSG pfn;   // handler thunk
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* pBaseMap;
    const AFX_MSGMAP_ENTRY* lpEntries;
};
