/*
 * Supplies plug-ins that exist by name and page script only, and the scripts that route links and
 * message boxes to native operations. A page script runs in the page and calls back through
 * window.__velmora with a plug-in's name and operation. The plug-in class here performs none of
 * these operations: it rejects those the catalogue lists for its name and leaves others to its
 * caller.
 */
#include "app/plugins.hpp"

#include <string>

#include "commands/command_registry.hpp"
#include "context/plugin_catalogue.hpp"

namespace velmora::app {
namespace {

class NamedPlugin final : public shell::Plugin {
 public:
  // Both views are copied into strings, so the caller's text need not outlive the plug-in.
  NamedPlugin(std::string_view name, std::string_view script) : name_(name), script_(script) {}

  std::string_view name() const override { return name_; }
  std::string_view page_script() const override { return script_; }

  bool handle(std::string_view operation, shell::CommandCall&& call) override {
    // False means the call was not touched, so the caller still has to answer it.
    if (!context::plugin_offers(name_, operation)) return false;
    // For a plug-in x and its operation y the text is made from "plugin:x|y".
    call.resolver.reject(std::string_view(commands::not_available_text("plugin:" + name_ + "|" + std::string(operation))));
    return true;
  }

 private:
  std::string name_;
  std::string script_;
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
  // Listens on the window, which a click reaches after the document. Where the script above is
  // also present and has taken the click, defaultPrevented is set, so the link is not opened
  // twice.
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

// alert and confirm become the dialog plug-in's native message dialogs;
// confirm resolves to the person's answer.
std::string_view dialog_script() {
  // Without window.__velmora an alert is dropped and confirm resolves to false, so a question
  // nobody saw never counts as agreed.
  return R"JS(window.alert = function (message) {
  if (window.__velmora) window.__velmora.invoke('plugin:dialog|message', { message: String(message) });
};
window.confirm = function (message) {
  if (!window.__velmora) return Promise.resolve(false);
  return window.__velmora.invoke('plugin:dialog|message', { message: String(message), buttons: 'OkCancel' });
};
)JS";
}

}  // namespace velmora::app
