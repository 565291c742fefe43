// sumquiz in a web page; the page calls main from its start button.
#include "platform/web/browser_host.h"
#include "sumquiz/sumquiz.h"

int main() {
  return drills::web::run_in_page([](drills::Platform& p) { return drills::run_program<drills::sumquiz::Sumquiz>(p); });
}
