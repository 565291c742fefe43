// dayquiz in a web page; the page calls main from its start button.
#include "dayquiz/dayquiz.h"
#include "platform/web/browser_host.h"

int main() {
  return drills::web::run_in_page([](drills::Platform& p) { return drills::run_program<drills::dayquiz::Dayquiz>(p); });
}
