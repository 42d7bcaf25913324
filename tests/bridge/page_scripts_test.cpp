/*
 * Checks, case by case, where inject_page_scripts puts a script: straight after the opening head
 * tag whatever its case or attributes, or at the very start of a page that has none.
 */
#include "shell/bridge/page_scripts.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(PageScripts, GoRightAfterTheOpeningHeadTag) {
  // A script must not end its own element early, so </SCRIPT> inside it becomes <\/SCRIPT>. Empty
  // scripts add no element, and <header> is not taken for <head>.
  const struct {
    const char* html;
    const char* scripts;
    const char* expected;
  } cases[] = {
      {"<html><head><title>t</title></head></html>", "a();",
       "<html><head><script>a();</script><title>t</title></head></html>"},
      {"<HTML><HEAD lang=x><script src=/app.js></script>", "a();",
       "<HTML><HEAD lang=x><script>a();</script><script src=/app.js></script>"},
      {"<header>no head here</header>", "a();", "<script>a();</script><header>no head here</header>"},
      {"<head><p>x</p>", "", "<head><p>x</p>"},
      {"<head>", "x='</SCRIPT><b>';", "<head><script>x='<\\/SCRIPT><b>';</script>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_page_scripts(c.html, c.scripts), c.expected) << c.html;
}

}  // namespace
}  // namespace velmora::shell
