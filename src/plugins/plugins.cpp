#include "plugins/plugins.hpp"

#include <optional>
#include <string>

#include "plugins/plugin_operations.hpp"
#include "commands/command_registry.hpp"
#include "context/plugin_catalogue.hpp"

namespace velmora::plugins {
namespace {

class NamedPlugin final : public shell::Plugin {
 public:
  NamedPlugin(std::string_view name, std::string_view script) : name_(name), script_(script) {}

  std::string_view name() const override { return name_; }
  std::string_view page_script() const override { return script_; }

  core::Result<void> init(shell::AppHandle app) override {
    app_ = std::move(app);
    return {};
  }

  bool handle(std::string_view operation, shell::CommandCall&& call) override {
    if (!context::plugin_offers(name_, operation)) return false;
    if (!app_) {
      call.resolver.reject(std::string_view(commands::not_available_text("plugin:" + name_ + "|" + std::string(operation))));
      return true;
    }
    run_plugin_operation(*app_, name_, operation, std::move(call));
    return true;
  }

 private:
  std::string name_;
  std::string script_;
  std::optional<shell::AppHandle> app_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_named_plugin(std::string_view name, std::string_view page_script) {
  return std::make_unique<NamedPlugin>(name, page_script);
}

// A click on a link that opens a new window and uses a web, mail or telephone
// address goes to the system's handler instead of a new page.
std::string_view shell_link_script() {
  return R"JS(document.addEventListener('click', function (event) {
  var link = event.target && event.target.closest ? event.target.closest('a') : null;
  if (!link || link.target !== '_blank' || !link.href) return;
  if (!/^(https?|mailto|tel):/i.test(link.href)) return;
  event.preventDefault();
  if (window.__velmora) window.__velmora.invoke('plugin:shell|open', { path: link.href });
});
)JS";
}

std::string_view opener_link_script() {
  return R"JS(window.addEventListener('click', function (event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  var link = event.target && event.target.closest ? event.target.closest('a') : null;
  if (!link || !link.href) return;
  if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
  if (!/^(https?|mailto|tel):/i.test(link.href)) return;
  event.preventDefault();
  if (window.__velmora) window.__velmora.invoke('plugin:opener|open_url', { url: link.href });
});
)JS";
}

// The pages run in a browser, whose own dialogs are the native ones here:
// alert shows the browser's alert, confirm resolves to the person's answer to
// the browser's confirm, and the page's calls of the dialog plug-in's message
// are answered in the page the same way (true for OK, false for Cancel).
std::string_view dialog_script() {
  return R"JS((function () {
  var showAlert = window.alert.bind(window);
  var askConfirm = window.confirm.bind(window);
  function message(args) {
    args = args || {};
    var text = String(args.message === undefined ? '' : args.message);
    var buttons = args.buttons;
    if (buttons && buttons !== 'Ok') return askConfirm(text);
    showAlert(text);
    return true;
  }
  window.alert = function (text) { showAlert(String(text)); };
  window.confirm = function (text) { return Promise.resolve(askConfirm(String(text))); };
  function answerDialogsInThePage(bridge) {
    var invoke = bridge.invoke;
    bridge.invoke = function (command, args, options) {
      if (command === 'plugin:dialog|message') return Promise.resolve(message(args));
      return invoke.call(bridge, command, args, options);
    };
    return bridge;
  }
  var bridge = window.__velmora;
  if (bridge) { answerDialogsInThePage(bridge); return; }
  Object.defineProperty(window, '__velmora', {
    configurable: true,
    get: function () { return bridge; },
    set: function (value) { bridge = value && answerDialogsInThePage(value); }
  });
})();
)JS";
}

}  // namespace velmora::plugins
