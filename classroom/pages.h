// The teacher pages, in German: plain server-drawn HTML with one style
// sheet and no script. Every name and log text goes through html_escape.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/store.h"

namespace drills::classroom {

// Who is looking: an empty name for a visitor who has not logged in.
struct Viewer {
  std::string teacher_name;
  std::string csrf;
};

std::string message_page(const Viewer& viewer, std::string_view title, std::string_view text);
std::string login_page(std::string_view message, bool no_teacher_yet);
std::string classes_page(const Viewer& viewer, const std::vector<ClassSummary>& classes);
std::string new_class_page(const Viewer& viewer, std::string_view message, std::string_view name,
                           std::string_view children);
// The join link and its QR code, shown once: the server keeps only the
// secret's hash.
std::string join_page(const Viewer& viewer, const ClassInfo& school_class, const std::string& link, bool new_class);
std::string class_page(const Viewer& viewer, const ClassInfo& school_class, const std::vector<ChildSummary>& children,
                       const std::vector<Device>& devices, std::string_view message);
std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child,
                       const std::vector<Run>& runs);
std::string drill_page(const Viewer& viewer, const ClassInfo& school_class, Drill drill,
                       const std::array<QuestionTally, question_count>& tally);
// A question before deleting: a form that posts to `action`.
std::string confirm_page(const Viewer& viewer, std::string_view title, std::string_view text, std::string_view action,
                         std::string_view back);
std::string privacy_page(const Viewer& viewer, long retention_days);

}  // namespace drills::classroom
