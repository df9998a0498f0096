// The WebView2 COM interfaces the reader's Windows window uses, declared here
// from Microsoft's published WebView2 reference (interface ids, member order
// and signatures); the SDK's own header and loader are not used.
//
// COM calls go through each interface's table of methods, so the order of the
// members below is the interface's binary contract. Each interface is written
// once, as a list of its members in the reference's order, and from that list
// come both the C++ declaration and a plain layout of its table; the
// static_asserts at the end check slot numbers and table sizes, written down
// separately from the reference, against that layout. Members the reader never
// calls keep their names and places, with loose parameter types (void*) where
// their own types are not declared here.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objidl.h>  // IStream
#include <unknwn.h>
#include <windows.h>

#include <cstddef>

namespace wv2 {

// --- Interface ids -----------------------------------------------------------

namespace detail {
// Maps one ASCII hex digit to its value, in either case: '7' gives 7, 'b' gives 11, 'F' gives 15.
// The throw is only reached for any other character, and a throw cannot be part of a constant
// evaluation. So a bad digit in an id that is folded at compile time stops the build instead of
// producing a wrong GUID.
constexpr unsigned hexDigit(char c) {
  return c >= '0' && c <= '9'   ? unsigned(c - '0')
         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                : throw "not a hexadecimal digit";
}
// Reads `digits` hex characters of `s` starting at index `from` as one number, most significant
// digit first. For example, "4e8a" at from 0 with 4 digits gives ((4*16+14)*16+8)*16+10. Nothing
// checks bounds here: callers must keep from+digits within the string. guid() only reaches index
// 35.
constexpr unsigned long long hexAt(const char* s, int from, int digits) {
  unsigned long long v = 0;
  // Each step shifts the value so far up by one hex digit (times 16) and adds the next one. Up to
  // 16 digits fit in the 64-bit result; guid() asks for at most 8.
  for (int i = 0; i < digits; ++i) v = v * 16 + hexDigit(s[from + i]);
  return v;
}
}  // namespace detail

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" as the reference writes it.
constexpr GUID guid(const char (&s)[37]) {
  // The parameter's array type already requires exactly 36 characters plus the terminator, since a
  // literal of any other length cannot bind to char[37]. This check adds the four dashes of the
  // 8-4-4-4-12 grouping. A misplaced group therefore fails instead of shifting every later field.
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "not an interface id";
  // Value-initialised so the constexpr object has every byte defined. Every field is then
  // overwritten below.
  GUID g{};
  // Data1 is the first group, characters 0 to 7, read as one 32-bit number. The GUID stores it as
  // an integer, so its byte order in memory is the platform's, not the text's.
  g.Data1 = static_cast<unsigned long>(detail::hexAt(s, 0, 8));
  // Data2 is the second group, characters 9 to 12 (the dash at 8 is skipped), as a 16-bit number.
  g.Data2 = static_cast<unsigned short>(detail::hexAt(s, 9, 4));
  // Data3 is the third group, characters 14 to 17, as a 16-bit number.
  g.Data3 = static_cast<unsigned short>(detail::hexAt(s, 14, 4));
  // The fourth group (characters 19 to 22) is not one number: its two halves become the first two
  // bytes of Data4. Data4 is a byte array, so these keep the text's order.
  g.Data4[0] = static_cast<unsigned char>(detail::hexAt(s, 19, 2));
  g.Data4[1] = static_cast<unsigned char>(detail::hexAt(s, 21, 2));
  // The last group, characters 24 to 35, fills Data4[2] to Data4[7] two digits at a time. For
  // example, i = 5 reads characters 34 and 35 into Data4[7].
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<unsigned char>(detail::hexAt(s, 24 + 2 * i, 2));
  return g;
}

// --- Types ---------------------------------------------------------------------

struct EventRegistrationToken {
  // One 64-bit value: an add_ member fills it in and the matching remove_ member takes it back by
  // value. Its size is checked against 8 bytes at the end.
  __int64 value;
};

// The colour is passed by value to put_DefaultBackgroundColor, so its four bytes must stay in this
// order, alpha first, with no padding. The size is checked against 4 at the end.
struct COREWEBVIEW2_COLOR {
  BYTE A, R, G, B;
};

// Passed across the COM boundary to ICoreWebView2Controller::MoveFocus as a plain integer. That is
// why each value is written out rather than left to the enum's default numbering.
enum COREWEBVIEW2_MOVE_FOCUS_REASON {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// The second argument of Add/RemoveWebResourceRequestedFilter, and what WebResourceRequested's
// arguments report through get_ResourceContext. ALL (0) matches every kind of resource.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
};

// What ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind writes through its pointer.
enum COREWEBVIEW2_PROCESS_FAILED_KIND {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
};

// The installed runtime (0) or a fixed-version one shipped with the program (1),
// as the runtime's client export takes it.
enum WebViewRuntimeType { kRuntimeInstalled = 0, kRuntimeFixedVersion = 1 };

// The member lists below name each other before they are defined. For example, the environment
// handler's Invoke takes ICoreWebView2Environment*, which is declared only later, and these
// forward declarations make that legal. Pointers are all the lists need.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;

// One interface: its C++ declaration and the layout of its table, from one
// list of members, WV2_MEMBERS_<interface>(M), which stays defined.
#define WV2_METHOD(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
// In a table layout each member is just one pointer-sized field named after the method. That makes
// offsetof(Table, method) / sizeof(void*) its slot number, and sizeof(Table) / sizeof(void*) the
// slot count.
#define WV2_SLOT(name, params) void* name;
// The interface derives from IUnknown, whose three methods fill the first three slots. The table
// layout repeats them as three leading fields, so both views number the listed members from 3. The
// iid is a static constexpr, so guid() runs at compile time and a malformed id string fails the
// build. The Name##Table structs are only used by sizeof and offsetof in the checks at the end.
#define WV2_INTERFACE(Name, iidText, MEMBERS)  \
  struct Name : IUnknown {                     \
    static constexpr GUID iid = guid(iidText); \
    MEMBERS(WV2_METHOD)                        \
  };                                           \
  struct Name##Table {                         \
    void* QueryInterface;                      \
    void* AddRef;                              \
    void* Release;                             \
    MEMBERS(WV2_SLOT)                          \
  };

// --- Completion and event handlers (implemented by the reader) ----------------

#define WV2_MEMBERS_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler(M) \
  M(Invoke, (HRESULT errorCode, ICoreWebView2Environment * environment))
// The handler passed to the environment-creating export: its single Invoke (slot 3) receives the
// creation result code and the new environment.
WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
              "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d",
              WV2_MEMBERS_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)

#define WV2_MEMBERS_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler(M) \
  M(Invoke, (HRESULT errorCode, ICoreWebView2Controller * controller))
WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
              "6c4819f3-c9b7-4260-8127-c9f5bde7f68c",
              WV2_MEMBERS_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)

#define WV2_MEMBERS_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler(M) \
  M(Invoke, (HRESULT errorCode, LPCWSTR id))
WV2_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
              "b99369f3-9b11-47b5-bc6f-8e7895fcea17",
              WV2_MEMBERS_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)

#define WV2_MEMBERS_ICoreWebView2WebMessageReceivedEventHandler(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2WebMessageReceivedEventArgs * args))
WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, "57213f19-00e6-49fa-8e07-898ea01ecbd2",
              WV2_MEMBERS_ICoreWebView2WebMessageReceivedEventHandler)

#define WV2_MEMBERS_ICoreWebView2WebResourceRequestedEventHandler(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2WebResourceRequestedEventArgs * args))
WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, "ab00b74c-15f1-4646-80e8-e76341d25d71",
              WV2_MEMBERS_ICoreWebView2WebResourceRequestedEventHandler)

#define WV2_MEMBERS_ICoreWebView2NavigationStartingEventHandler(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2NavigationStartingEventArgs * args))
WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler, "9adbe429-f36d-432b-9ddc-f8881fbd76e3",
              WV2_MEMBERS_ICoreWebView2NavigationStartingEventHandler)

#define WV2_MEMBERS_ICoreWebView2NewWindowRequestedEventHandler(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2NewWindowRequestedEventArgs * args))
WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, "d4c185fe-c81c-4989-97af-2d3fa7ab5651",
              WV2_MEMBERS_ICoreWebView2NewWindowRequestedEventHandler)

#define WV2_MEMBERS_ICoreWebView2ProcessFailedEventHandler(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2ProcessFailedEventArgs * args))
WV2_INTERFACE(ICoreWebView2ProcessFailedEventHandler, "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1",
              WV2_MEMBERS_ICoreWebView2ProcessFailedEventHandler)

// --- Event arguments, requests and responses -------------------------------------

#define WV2_MEMBERS_ICoreWebView2WebMessageReceivedEventArgs(M) \
  M(get_Source, (LPWSTR * source))                              \
  M(get_WebMessageAsJson, (LPWSTR * json))                      \
  M(TryGetWebMessageAsString, (LPWSTR * text))
WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, "0f99a40c-e962-4207-9e92-e3d542eff849",
              WV2_MEMBERS_ICoreWebView2WebMessageReceivedEventArgs)

#define WV2_MEMBERS_ICoreWebView2WebResourceRequest(M) \
  M(get_Uri, (LPWSTR * uri))                           \
  M(put_Uri, (LPCWSTR uri))                            \
  M(get_Method, (LPWSTR * method))                     \
  M(put_Method, (LPCWSTR method))                      \
  M(get_Content, (IStream * *content))                 \
  M(put_Content, (IStream * content))                  \
  M(get_Headers, (void** headers))
WV2_INTERFACE(ICoreWebView2WebResourceRequest, "97055cd4-512c-4264-8b5f-e3f446cea6a5",
              WV2_MEMBERS_ICoreWebView2WebResourceRequest)

#define WV2_MEMBERS_ICoreWebView2WebResourceResponse(M) \
  M(get_Content, (IStream * *content))                  \
  M(put_Content, (IStream * content))                   \
  M(get_Headers, (void** headers))                      \
  M(get_StatusCode, (int* statusCode))                  \
  M(put_StatusCode, (int statusCode))                   \
  M(get_ReasonPhrase, (LPWSTR * reasonPhrase))          \
  M(put_ReasonPhrase, (LPCWSTR reasonPhrase))
WV2_INTERFACE(ICoreWebView2WebResourceResponse, "aafcc94f-fa27-48fd-97df-830ef75aaec9",
              WV2_MEMBERS_ICoreWebView2WebResourceResponse)

#define WV2_MEMBERS_ICoreWebView2WebResourceRequestedEventArgs(M) \
  M(get_Request, (ICoreWebView2WebResourceRequest * *request))    \
  M(get_Response, (ICoreWebView2WebResourceResponse * *response)) \
  M(put_Response, (ICoreWebView2WebResourceResponse * response))  \
  M(GetDeferral, (void** deferral))                               \
  M(get_ResourceContext, (COREWEBVIEW2_WEB_RESOURCE_CONTEXT * context))
WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, "453e667f-12c7-49d4-be6d-ddbe7956f57a",
              WV2_MEMBERS_ICoreWebView2WebResourceRequestedEventArgs)

#define WV2_MEMBERS_ICoreWebView2NavigationStartingEventArgs(M) \
  M(get_Uri, (LPWSTR * uri))                                    \
  M(get_IsUserInitiated, (BOOL * userInitiated))                \
  M(get_IsRedirected, (BOOL * redirected))                      \
  M(get_RequestHeaders, (void** headers))                       \
  M(get_Cancel, (BOOL * cancel))                                \
  M(put_Cancel, (BOOL cancel))                                  \
  M(get_NavigationId, (UINT64 * id))
WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs, "5b495469-e119-438a-9b18-7604f25f2e49",
              WV2_MEMBERS_ICoreWebView2NavigationStartingEventArgs)

#define WV2_MEMBERS_ICoreWebView2NewWindowRequestedEventArgs(M) \
  M(get_Uri, (LPWSTR * uri))                                    \
  M(put_NewWindow, (ICoreWebView2 * newWindow))                 \
  M(get_NewWindow, (ICoreWebView2 * *newWindow))                \
  M(put_Handled, (BOOL handled))                                \
  M(get_Handled, (BOOL * handled))                              \
  M(get_IsUserInitiated, (BOOL * userInitiated))                \
  M(GetDeferral, (void** deferral))                             \
  M(get_WindowFeatures, (void** features))
WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, "34acb11c-fc37-4418-9132-f9c21d1eafb9",
              WV2_MEMBERS_ICoreWebView2NewWindowRequestedEventArgs)

#define WV2_MEMBERS_ICoreWebView2ProcessFailedEventArgs(M) \
  M(get_ProcessFailedKind, (COREWEBVIEW2_PROCESS_FAILED_KIND * kind))
WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs, "8155a9a4-1474-4a86-8cae-151b0fa6b8ca",
              WV2_MEMBERS_ICoreWebView2ProcessFailedEventArgs)

// --- Settings ----------------------------------------------------------------------

#define WV2_MEMBERS_ICoreWebView2Settings(M)              \
  M(get_IsScriptEnabled, (BOOL * enabled))                \
  M(put_IsScriptEnabled, (BOOL enabled))                  \
  M(get_IsWebMessageEnabled, (BOOL * enabled))            \
  M(put_IsWebMessageEnabled, (BOOL enabled))              \
  M(get_AreDefaultScriptDialogsEnabled, (BOOL * enabled)) \
  M(put_AreDefaultScriptDialogsEnabled, (BOOL enabled))   \
  M(get_IsStatusBarEnabled, (BOOL * enabled))             \
  M(put_IsStatusBarEnabled, (BOOL enabled))               \
  M(get_AreDevToolsEnabled, (BOOL * enabled))             \
  M(put_AreDevToolsEnabled, (BOOL enabled))               \
  M(get_AreDefaultContextMenusEnabled, (BOOL * enabled))  \
  M(put_AreDefaultContextMenusEnabled, (BOOL enabled))    \
  M(get_AreHostObjectsAllowed, (BOOL * allowed))          \
  M(put_AreHostObjectsAllowed, (BOOL allowed))            \
  M(get_IsZoomControlEnabled, (BOOL * enabled))           \
  M(put_IsZoomControlEnabled, (BOOL enabled))             \
  M(get_IsBuiltInErrorPageEnabled, (BOOL * enabled))      \
  M(put_IsBuiltInErrorPageEnabled, (BOOL enabled))
WV2_INTERFACE(ICoreWebView2Settings, "e562e4f0-d7fa-43ac-8d71-c05150499f00",
              WV2_MEMBERS_ICoreWebView2Settings)

// --- The web view ----------------------------------------------------------------------

// Event registrations the reader makes take a handler of the declared type;
// the others take the handler untyped.
#define WV2_EVENT(M, Name, Handler)                                  \
  M(add_##Name, (Handler * handler, EventRegistrationToken * token)) \
  M(remove_##Name, (EventRegistrationToken token))

#define WV2_MEMBERS_ICoreWebView2(M)                                                            \
  M(get_Settings, (ICoreWebView2Settings * *settings))                                          \
  M(get_Source, (LPWSTR * uri))                                                                 \
  M(Navigate, (LPCWSTR uri))                                                                    \
  M(NavigateToString, (LPCWSTR htmlContent))                                                    \
  WV2_EVENT(M, NavigationStarting, ICoreWebView2NavigationStartingEventHandler)                 \
  WV2_EVENT(M, ContentLoading, void)                                                            \
  WV2_EVENT(M, SourceChanged, void)                                                             \
  WV2_EVENT(M, HistoryChanged, void)                                                            \
  WV2_EVENT(M, NavigationCompleted, void)                                                       \
  WV2_EVENT(M, FrameNavigationStarting, void)                                                   \
  WV2_EVENT(M, FrameNavigationCompleted, void)                                                  \
  WV2_EVENT(M, ScriptDialogOpening, void)                                                       \
  WV2_EVENT(M, PermissionRequested, void)                                                       \
  WV2_EVENT(M, ProcessFailed, ICoreWebView2ProcessFailedEventHandler)                           \
  M(AddScriptToExecuteOnDocumentCreated,                                                        \
    (LPCWSTR javaScript,                                                                        \
     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler * handler))               \
  M(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR id))                                       \
  M(ExecuteScript, (LPCWSTR javaScript, void* handler))                                         \
  M(CapturePreview, (int imageFormat, IStream* imageStream, void* handler))                     \
  M(Reload, ())                                                                                 \
  M(PostWebMessageAsJson, (LPCWSTR webMessageAsJson))                                           \
  M(PostWebMessageAsString, (LPCWSTR webMessageAsString))                                       \
  WV2_EVENT(M, WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)                 \
  M(CallDevToolsProtocolMethod, (LPCWSTR methodName, LPCWSTR parametersAsJson, void* handler))  \
  M(get_BrowserProcessId, (UINT32 * value))                                                     \
  M(get_CanGoBack, (BOOL * canGoBack))                                                          \
  M(get_CanGoForward, (BOOL * canGoForward))                                                    \
  M(GoBack, ())                                                                                 \
  M(GoForward, ())                                                                              \
  M(GetDevToolsProtocolEventReceiver, (LPCWSTR eventName, void** receiver))                     \
  M(Stop, ())                                                                                   \
  WV2_EVENT(M, NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)                 \
  WV2_EVENT(M, DocumentTitleChanged, void)                                                      \
  M(get_DocumentTitle, (LPWSTR * title))                                                        \
  M(AddHostObjectToScript, (LPCWSTR name, VARIANT * object))                                    \
  M(RemoveHostObjectFromScript, (LPCWSTR name))                                                 \
  M(OpenDevToolsWindow, ())                                                                     \
  WV2_EVENT(M, ContainsFullScreenElementChanged, void)                                          \
  M(get_ContainsFullScreenElement, (BOOL * containsFullScreenElement))                          \
  WV2_EVENT(M, WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)             \
  M(AddWebResourceRequestedFilter, (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context))    \
  M(RemoveWebResourceRequestedFilter, (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)) \
  WV2_EVENT(M, WindowCloseRequested, void)
WV2_INTERFACE(ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e", WV2_MEMBERS_ICoreWebView2)

// --- The controller: the web view's place in the reader's window -------------------------

#define WV2_MEMBERS_ICoreWebView2Controller(M)                \
  M(get_IsVisible, (BOOL * isVisible))                        \
  M(put_IsVisible, (BOOL isVisible))                          \
  M(get_Bounds, (RECT * bounds))                              \
  M(put_Bounds, (RECT bounds))                                \
  M(get_ZoomFactor, (double* zoomFactor))                     \
  M(put_ZoomFactor, (double zoomFactor))                      \
  WV2_EVENT(M, ZoomFactorChanged, void)                       \
  M(SetBoundsAndZoomFactor, (RECT bounds, double zoomFactor)) \
  M(MoveFocus, (COREWEBVIEW2_MOVE_FOCUS_REASON reason))       \
  WV2_EVENT(M, MoveFocusRequested, void)                      \
  WV2_EVENT(M, GotFocus, void)                                \
  WV2_EVENT(M, LostFocus, void)                               \
  WV2_EVENT(M, AcceleratorKeyPressed, void)                   \
  M(get_ParentWindow, (HWND * parentWindow))                  \
  M(put_ParentWindow, (HWND parentWindow))                    \
  M(NotifyParentWindowPositionChanged, ())                    \
  M(Close, ())                                                \
  M(get_CoreWebView2, (ICoreWebView2 * *coreWebView2))
WV2_INTERFACE(ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f",
              WV2_MEMBERS_ICoreWebView2Controller)

// The second controller interface only adds the background colour (used before
// the page paints, as on Linux).
#define WV2_MEMBERS_ICoreWebView2Controller2(M)                         \
  M(get_DefaultBackgroundColor, (COREWEBVIEW2_COLOR * backgroundColor)) \
  M(put_DefaultBackgroundColor, (COREWEBVIEW2_COLOR backgroundColor))
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  // This interface derives from ICoreWebView2Controller rather than from IUnknown. That is why it
  // is written by hand instead of through WV2_INTERFACE, and why its two methods come after the
  // controller's 23 in the same table.
  static constexpr GUID iid = guid("c979903e-d4ca-4228-92eb-47ee3fa96eab");
  // Expanding the list with WV2_METHOD appends get_/put_DefaultBackgroundColor after every
  // inherited virtual.
  WV2_MEMBERS_ICoreWebView2Controller2(WV2_METHOD)
};
// The layout must spell out the whole inherited table: IUnknown's three slots, then all 23
// controller slots, then the two new ones. That gives 28 slots, with put_DefaultBackgroundColor
// last at 27.
struct ICoreWebView2Controller2Table {
  void* QueryInterface;
  void* AddRef;
  void* Release;
  // The controller's list and then the second interface's list, expanded as slots in that order,
  // mirror the inheritance above.
  WV2_MEMBERS_ICoreWebView2Controller(WV2_SLOT) WV2_MEMBERS_ICoreWebView2Controller2(WV2_SLOT)
};

// --- The environment -----------------------------------------------------------------------

#define WV2_MEMBERS_ICoreWebView2Environment(M)                                                \
  M(CreateCoreWebView2Controller,                                                              \
    (HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler * handler))  \
  M(CreateWebResourceResponse, (IStream * content, int statusCode, LPCWSTR reasonPhrase,       \
                                LPCWSTR headers, ICoreWebView2WebResourceResponse** response)) \
  M(get_BrowserVersionString, (LPWSTR * versionInfo))                                          \
  WV2_EVENT(M, NewBrowserVersionAvailable, void)
// The environment table holds two factory calls (controller and web resource response), a version
// getter and one add/remove event pair. That is five members, at slots 3 to 7.
WV2_INTERFACE(ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc",
              WV2_MEMBERS_ICoreWebView2Environment)

#undef WV2_INTERFACE

// The runtime client's export (EmbeddedBrowserWebView.dll) that makes an
// environment: what the SDK's loader calls once it has found the runtime.
// `options` may be null.
using CreateWebViewEnvironmentWithOptionsInternal = HRESULT(STDAPICALLTYPE*)(
    BOOL checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// The export's name is a narrow string because Windows looks exports up by byte-string name
// (GetProcAddress takes an LPCSTR). The pointer obtained that way has the type declared just
// above.
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

// --- Checks against the reference ---------------------------------------------------------
// Slot numbers count IUnknown's three members first, as COM tables do.

template <class Table>
constexpr size_t slots() {
  // The number of slots in a table layout, IUnknown's included. Every field is a void*, so there
  // is no padding and the division is exact. For example, 8 fields on a 64-bit build give 64 / 8 =
  // 8.
  return sizeof(Table) / sizeof(void*);
}
// The 0-based slot of a member: its byte offset over the pointer size. On a 64-bit build, offset
// 24 / 8 = 3 is the first slot after IUnknown's.
#define WV2_SLOT_OF(Table, member) (offsetof(Table, member) / sizeof(void*))

// 5 = CreateCoreWebView2Controller, CreateWebResourceResponse, get_BrowserVersionString, add_ and
// remove_NewBrowserVersionAvailable.
static_assert(slots<ICoreWebView2EnvironmentTable>() == 3 + 5);
// The first member after IUnknown's three sits at slot 3, so CreateWebResourceResponse follows at
// 4.
static_assert(WV2_SLOT_OF(ICoreWebView2EnvironmentTable, CreateCoreWebView2Controller) == 3);
static_assert(WV2_SLOT_OF(ICoreWebView2EnvironmentTable, CreateWebResourceResponse) == 4);

// 23 = three get/put pairs (6), ZoomFactorChanged's add/remove (8), SetBoundsAndZoomFactor and
// MoveFocus (10), four event pairs (18), the ParentWindow get/put (20), then
// NotifyParentWindowPositionChanged, Close and get_CoreWebView2 (23).
static_assert(slots<ICoreWebView2ControllerTable>() == 3 + 23);
// Each property's put_ follows its get_, so get_IsVisible is 3 and put_IsVisible 4. Likewise
// get_Bounds is 5 and put_Bounds 6.
static_assert(WV2_SLOT_OF(ICoreWebView2ControllerTable, put_IsVisible) == 4);
static_assert(WV2_SLOT_OF(ICoreWebView2ControllerTable, put_Bounds) == 6);
// 12 = 3 for IUnknown + 6 property slots + 2 for ZoomFactorChanged + 1 for SetBoundsAndZoomFactor,
// the slot just before.
static_assert(WV2_SLOT_OF(ICoreWebView2ControllerTable, MoveFocus) == 12);
// After MoveFocus at 12, four event pairs fill 13 to 20, and get/put_ParentWindow take 21 and 22.
// That leaves 23 here, with Close at 24 and get_CoreWebView2 at 25 as the controller's last slot.
static_assert(WV2_SLOT_OF(ICoreWebView2ControllerTable, NotifyParentWindowPositionChanged) == 23);
static_assert(WV2_SLOT_OF(ICoreWebView2ControllerTable, Close) == 24);
static_assert(WV2_SLOT_OF(ICoreWebView2ControllerTable, get_CoreWebView2) == 25);
// The second interface adds exactly two slots after the controller's 26, so its own put_ lands at
// 27.
static_assert(slots<ICoreWebView2Controller2Table>() == 3 + 23 + 2);
static_assert(WV2_SLOT_OF(ICoreWebView2Controller2Table, put_DefaultBackgroundColor) == 27);

// 58 = four plain members (3 to 6), ten event pairs to slot 26, the script, message and navigation
// members between, and WindowCloseRequested's pair ending at slot 60. The slot checks below trace
// that count point by point.
static_assert(slots<ICoreWebView2Table>() == 3 + 58);
static_assert(WV2_SLOT_OF(ICoreWebView2Table, get_Settings) == 3);
static_assert(WV2_SLOT_OF(ICoreWebView2Table, Navigate) == 5);
// get_Settings, get_Source, Navigate and NavigateToString take 3 to 6, so the first event pair
// starts at 7.
static_assert(WV2_SLOT_OF(ICoreWebView2Table, add_NavigationStarting) == 7);
// Nine event pairs (18 slots) sit between add_NavigationStarting at 7 and add_ProcessFailed, which
// gives 7 + 18 = 25.
static_assert(WV2_SLOT_OF(ICoreWebView2Table, add_ProcessFailed) == 25);
// add_ProcessFailed is 25 and remove_ProcessFailed 26, so the script members start at 27. Remove,
// ExecuteScript, CapturePreview and Reload take 28 to 31.
static_assert(WV2_SLOT_OF(ICoreWebView2Table, AddScriptToExecuteOnDocumentCreated) == 27);
// Reload at 31 puts PostWebMessageAsJson at 32 and PostWebMessageAsString at 33.
static_assert(WV2_SLOT_OF(ICoreWebView2Table, PostWebMessageAsJson) == 32);
// The WebMessageReceived pair takes 34 and 35.
static_assert(WV2_SLOT_OF(ICoreWebView2Table, add_WebMessageReceived) == 34);
// CallDevToolsProtocolMethod through Stop fill 36 to 43, so the NewWindowRequested pair starts at
// 44.
static_assert(WV2_SLOT_OF(ICoreWebView2Table, add_NewWindowRequested) == 44);
// DocumentTitleChanged's pair (46, 47) and the six members after it fill up to slot 54, so the
// WebResourceRequested pair starts at 55.
static_assert(WV2_SLOT_OF(ICoreWebView2Table, add_WebResourceRequested) == 55);
// Its remove_ takes 56, so the filter calls are 57 and 58.
static_assert(WV2_SLOT_OF(ICoreWebView2Table, AddWebResourceRequestedFilter) == 57);
// The last slot of the table: 3 + 58 - 1 = 60, right after add_WindowCloseRequested at 59.
static_assert(WV2_SLOT_OF(ICoreWebView2Table, remove_WindowCloseRequested) == 60);

// 18 = nine get/put pairs. The pair numbered k from 0 has its put_ at 4 + 2k. IsWebMessageEnabled
// (k = 1) gives 6, IsStatusBarEnabled (k = 3) gives 10, and the asserts below step up by 2 through
// IsZoomControlEnabled (k = 7) at 18.
static_assert(slots<ICoreWebView2SettingsTable>() == 3 + 18);
static_assert(WV2_SLOT_OF(ICoreWebView2SettingsTable, put_IsWebMessageEnabled) == 6);
static_assert(WV2_SLOT_OF(ICoreWebView2SettingsTable, put_IsStatusBarEnabled) == 10);
static_assert(WV2_SLOT_OF(ICoreWebView2SettingsTable, put_AreDevToolsEnabled) == 12);
static_assert(WV2_SLOT_OF(ICoreWebView2SettingsTable, put_AreDefaultContextMenusEnabled) == 14);
static_assert(WV2_SLOT_OF(ICoreWebView2SettingsTable, put_AreHostObjectsAllowed) == 16);
static_assert(WV2_SLOT_OF(ICoreWebView2SettingsTable, put_IsZoomControlEnabled) == 18);

// Seven members each: three get/put pairs and get_Headers, declared with a loose void** because
// the header collection's type is not declared here.
static_assert(slots<ICoreWebView2WebResourceRequestTable>() == 3 + 7);
static_assert(WV2_SLOT_OF(ICoreWebView2WebResourceRequestTable, get_Uri) == 3);
static_assert(slots<ICoreWebView2WebResourceResponseTable>() == 3 + 7);
// 5 = get_Request, get_Response, put_Response, GetDeferral and get_ResourceContext. put_Response
// is therefore the third, at slot 5.
static_assert(slots<ICoreWebView2WebResourceRequestedEventArgsTable>() == 3 + 5);
static_assert(WV2_SLOT_OF(ICoreWebView2WebResourceRequestedEventArgsTable, get_Request) == 3);
static_assert(WV2_SLOT_OF(ICoreWebView2WebResourceRequestedEventArgsTable, put_Response) == 5);
// Three getters at 3 to 5, the string form last.
static_assert(slots<ICoreWebView2WebMessageReceivedEventArgsTable>() == 3 + 3);
static_assert(WV2_SLOT_OF(ICoreWebView2WebMessageReceivedEventArgsTable, get_Source) == 3);
static_assert(WV2_SLOT_OF(ICoreWebView2WebMessageReceivedEventArgsTable,
                          TryGetWebMessageAsString) == 5);
// get_Uri, get_IsUserInitiated, get_IsRedirected and get_RequestHeaders take 3 to 6. get_Cancel is
// 7, which puts put_Cancel at 8.
static_assert(slots<ICoreWebView2NavigationStartingEventArgsTable>() == 3 + 7);
static_assert(WV2_SLOT_OF(ICoreWebView2NavigationStartingEventArgsTable, put_Cancel) == 8);
// get_Uri, put_NewWindow and get_NewWindow take 3 to 5. Here put_Handled (6) comes before
// get_Handled (7), which is the reverse of the get-then-put order elsewhere.
static_assert(slots<ICoreWebView2NewWindowRequestedEventArgsTable>() == 3 + 8);
static_assert(WV2_SLOT_OF(ICoreWebView2NewWindowRequestedEventArgsTable, put_Handled) == 6);
// Each handler table is IUnknown's three slots plus its one Invoke.
static_assert(slots<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerTable>() == 4);
static_assert(slots<ICoreWebView2WebMessageReceivedEventHandlerTable>() == 4);

// The C++ declarations lay their tables out as the layouts say: mingw-w64's
// C++ ABI gives a class with single inheritance one table pointer per virtual
// member, in declaration order, after its base's (the tests' stand-in runtime,
// called through these tables from the shell, shows it).
static_assert(sizeof(EventRegistrationToken) == 8);
// Four single bytes with no padding, so a COREWEBVIEW2_COLOR passed by value matches the 4-byte
// layout the put_DefaultBackgroundColor slot expects.
static_assert(sizeof(COREWEBVIEW2_COLOR) == 4);
#undef WV2_SLOT_OF

}  // namespace wv2
