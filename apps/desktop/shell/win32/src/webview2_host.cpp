#include "webview2_host.hpp"

// clang-format off
#include <windows.h>
#include <shlwapi.h>
// clang-format on

#include <atomic>
#include <deque>
#include <utility>

#include "webview2_com.hpp"
#include "win32_text.hpp"

namespace wendlow::shell::win32 {
namespace {

using namespace webview2;

// {94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90}: a marker without methods of its own; the handlers here
// may be called on any thread the runtime chooses (they are only ever called on the main one).
constexpr GUID kIidAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// A handler object of one of the runtime's completion or event interfaces.
template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIidAgileObject)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Holds one reference of a handler while it is handed to the runtime, which takes its own.
template <typename Interface, typename... Args, typename Fn>
Interface* make_callback(Fn fn) {
  return new Callback<Interface, Args...>(std::function<HRESULT(Args...)>(std::move(fn)));
}

template <typename T>
void release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// A text the runtime allocated.
std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(hr));
  return buffer;
}

std::string content_type_of(const std::string& mime) {
  if (mime.rfind("text/", 0) == 0 || mime == "application/json" || mime == "image/svg+xml") {
    return mime + "; charset=utf-8";
  }
  return mime;
}

using CreateWithOptions = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The state the runtime's callbacks reach; they hold it weakly, so a window that goes away first
// leaves them with nothing to do.
struct ViewState {
  HWND parent = nullptr;
  WebViewSetup setup;
  WebViewHooks hooks;
  ICoreWebView2Environment* env = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;
  std::deque<std::wstring> waiting_scripts;
  bool visible = false;

  ~ViewState() {
    if (controller != nullptr) controller->Close();
    release(view);
    release(controller);
    release(env);
  }

  void log(ShellLogLevel level, const std::string& text) const {
    if (hooks.log) hooks.log(level, text);
  }

  void execute(const std::wstring& script) {
    auto* done = make_callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        [](HRESULT, LPCWSTR) { return S_OK; });
    view->ExecuteScript(script.c_str(), done);
    done->Release();
  }
};

void serve_request(ViewState& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request)) || request == nullptr) return;
  LPWSTR raw_uri = nullptr;
  request->get_Uri(&raw_uri);
  request->Release();
  const std::string uri = take_text(raw_uri);
  std::optional<ServedAsset> asset;
  if (auto served = state.hooks.serve(uri); served.ok()) {
    asset = std::move(*served);
  } else {
    state.log(ShellLogLevel::kError, "cannot serve " + uri + ": " + served.error().what());
  }
  state.log(ShellLogLevel::kDebug, (asset ? "served " : "not found: ") + uri);
  const std::string body = asset ? std::move(asset->body) : std::string("not found");
  std::string headers =
      "Content-Type: " + (asset ? content_type_of(asset->mime_type) : std::string("text/plain"));
  // Every response carries the policy, also a refusal.
  const std::string& policy = asset ? asset->content_security_policy : state.setup.policy;
  if (!policy.empty()) headers += "\r\nContent-Security-Policy: " + policy;
  headers += "\r\nX-Content-Type-Options: nosniff";
  IStream* stream =
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
  if (stream == nullptr) return;
  Opaque* response = nullptr;
  const std::wstring wide_headers = widen(headers);
  if (SUCCEEDED(state.env->CreateWebResourceResponse(stream, asset ? 200 : 404,
                                                     asset ? L"OK" : L"Not Found",
                                                     wide_headers.c_str(), &response)) &&
      response != nullptr) {
    args->put_Response(response);
    response->Release();
  }
  stream->Release();
}

// Everything on the view once the runtime has made it.
Status configure_view(const std::shared_ptr<ViewState>& state) {
  ICoreWebView2* view = state->view;
  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(view->get_Settings(&settings)) && settings != nullptr) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->Release();
  }
  std::weak_ptr<ViewState> weak = state;
  EventRegistrationToken token{};

  auto* navigation = make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto s = weak.lock();
        if (!s) return S_OK;
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        const std::string uri = take_text(raw);
        if (!s->hooks.allow_navigation(uri)) {
          s->log(ShellLogLevel::kWarn, "refused a navigation away from the application: " + uri);
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  view->add_NavigationStarting(navigation, &token);
  navigation->Release();

  auto* loading = make_callback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, Opaque*>(
      [weak](ICoreWebView2*, Opaque*) {
        if (auto s = weak.lock(); s && s->hooks.on_new_document) s->hooks.on_new_document();
        return S_OK;
      });
  view->add_ContentLoading(loading, &token);
  loading->Release();

  auto* message = make_callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>(
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto s = weak.lock();
        if (!s) return S_OK;
        LPWSTR source = nullptr;
        args->get_Source(&source);
        const std::string url = take_text(source);
        LPWSTR text = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) {
          s->log(ShellLogLevel::kWarn, "ignored a page message that is not a string");
          return S_OK;
        }
        s->hooks.on_message(url, take_text(text));
        return S_OK;
      });
  view->add_WebMessageReceived(message, &token);
  message->Release();

  auto* popup = make_callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                              ICoreWebView2NewWindowRequestedEventArgs*>(
      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Handled without a new view: nothing opens.
        args->put_Handled(TRUE);
        if (auto s = weak.lock()) s->log(ShellLogLevel::kWarn, "refused a new window");
        return S_OK;
      });
  view->add_NewWindowRequested(popup, &token);
  popup->Release();

  auto* resources = make_callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>(
      [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (auto s = weak.lock()) serve_request(*s, args);
        return S_OK;
      });
  view->add_WebResourceRequested(resources, &token);
  resources->Release();
  const std::wstring filter = widen(state->setup.origin + "/*");
  if (HRESULT hr = view->AddWebResourceRequestedFilter(filter.c_str(), kWebResourceContextAll);
      FAILED(hr)) {
    return Error("cannot serve the application's origin: " + hresult_text(hr));
  }

  auto* added = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              HRESULT, LPCWSTR>([](HRESULT, LPCWSTR) { return S_OK; });
  const std::wstring bridge = widen(state->setup.bridge_script);
  view->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), added);
  added->Release();

  const std::wstring start = widen(state->setup.start_url);
  if (HRESULT hr = view->Navigate(start.c_str()); FAILED(hr)) {
    return Error("cannot open the page: " + hresult_text(hr));
  }
  return {};
}

class RuntimeWebView final : public WebViewHost {
 public:
  explicit RuntimeWebView(std::shared_ptr<ViewState> state) : state_(std::move(state)) {}

  void run_script(const std::string& script) override {
    if (state_->view == nullptr) {
      state_->waiting_scripts.push_back(widen(script));
      return;
    }
    state_->execute(widen(script));
  }
  void fit() override {
    if (state_->controller == nullptr) return;
    RECT bounds{};
    GetClientRect(state_->parent, &bounds);
    state_->controller->put_Bounds(bounds);
  }
  void set_visible(bool visible) override {
    state_->visible = visible;
    if (state_->controller != nullptr) state_->controller->put_IsVisible(visible ? TRUE : FALSE);
  }
  void focus() override {
    if (state_->controller != nullptr) state_->controller->MoveFocus(kMoveFocusProgrammatic);
  }

  Status start() {
    std::weak_ptr<ViewState> weak = state_;
    auto* created =
        make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                      ICoreWebView2Environment*>([weak](HRESULT hr, ICoreWebView2Environment* env) {
          auto s = weak.lock();
          if (!s) return S_OK;
          if (FAILED(hr) || env == nullptr) {
            s->log(ShellLogLevel::kError,
                   "the WebView2 runtime did not start: " + hresult_text(hr));
            return S_OK;
          }
          env->AddRef();
          s->env = env;
          auto* controller_done =
              make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>(
                  [weak](HRESULT hr2, ICoreWebView2Controller* controller) {
                    auto s2 = weak.lock();
                    if (!s2) return S_OK;
                    if (FAILED(hr2) || controller == nullptr) {
                      s2->log(ShellLogLevel::kError,
                              "the WebView2 runtime made no view: " + hresult_text(hr2));
                      return S_OK;
                    }
                    controller->AddRef();
                    s2->controller = controller;
                    controller->get_CoreWebView2(&s2->view);
                    if (s2->view == nullptr) {
                      s2->log(ShellLogLevel::kError, "the WebView2 view is missing");
                      return S_OK;
                    }
                    RECT bounds{};
                    GetClientRect(s2->parent, &bounds);
                    controller->put_Bounds(bounds);
                    controller->put_IsVisible(s2->visible ? TRUE : FALSE);
                    if (Status st = configure_view(s2); !st.ok()) {
                      s2->log(ShellLogLevel::kError, st.error().what());
                      return S_OK;
                    }
                    while (!s2->waiting_scripts.empty()) {
                      s2->execute(s2->waiting_scripts.front());
                      s2->waiting_scripts.pop_front();
                    }
                    return S_OK;
                  });
          const HRESULT made = env->CreateCoreWebView2Controller(s->parent, controller_done);
          controller_done->Release();
          if (FAILED(made)) {
            s->log(ShellLogLevel::kError, "cannot create the WebView2 view: " + hresult_text(made));
          }
          return S_OK;
        });
    const std::wstring user_data = state_->setup.user_data_folder.wstring();
    HRESULT hr = E_FAIL;
    // The runtime's own loader, when one is installed beside the program; else the runtime's
    // client library, which the loader would load as well.
    if (auto create = loader_entry()) {
      const std::wstring folder = state_->setup.runtime.folder.wstring();
      hr = create(folder.c_str(), user_data.c_str(), nullptr, created);
    } else {
      HMODULE client = LoadLibraryExW(state_->setup.runtime.client_dll.c_str(), nullptr,
                                      LOAD_WITH_ALTERED_SEARCH_PATH);
      if (client == nullptr) {
        const DWORD code = GetLastError();
        created->Release();
        return os_error(
            "cannot load the WebView2 runtime " + state_->setup.runtime.client_dll.string(), code);
      }
      auto create_internal = reinterpret_cast<CreateInternal>(reinterpret_cast<void*>(
          GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
      if (create_internal == nullptr) {
        created->Release();
        return Error("the WebView2 runtime has no entry point to start it");
      }
      hr = create_internal(true, 0, user_data.c_str(), nullptr, created);
    }
    created->Release();
    if (FAILED(hr)) return Error("the WebView2 runtime refused to start: " + hresult_text(hr));
    return {};
  }

 private:
  static CreateWithOptions loader_entry() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    std::filesystem::path loader =
        std::filesystem::path(path).parent_path() / L"WebView2Loader.dll";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(loader, ec)) return nullptr;
    HMODULE module = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CreateWithOptions>(reinterpret_cast<void*>(
        GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  }

  std::shared_ptr<ViewState> state_;
};

}  // namespace

Result<std::unique_ptr<WebViewHost>> start_webview(HWND parent, WebViewSetup setup,
                                                   WebViewHooks hooks) {
  auto state = std::make_shared<ViewState>();
  state->parent = parent;
  state->setup = std::move(setup);
  state->hooks = std::move(hooks);
  auto host = std::make_unique<RuntimeWebView>(state);
  if (Status st = host->start(); !st.ok()) return std::move(st).error();
  return std::unique_ptr<WebViewHost>(std::move(host));
}

}  // namespace wendlow::shell::win32
