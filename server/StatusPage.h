#pragma once

#include <string>

#include "ProjectStore.h"

namespace velmorant::server {

// The project's figures for people ("/", HTML) and for programs ("/stats.json").
// User names are the users' own text: both forms escape them.
std::string RenderStatusPage(const ProjectFigures& figures, const std::string& projectName);
std::string RenderStatsJson(const ProjectFigures& figures);

std::string EscapeHtml(const std::string& text);
std::string EscapeJson(const std::string& text);

}  // namespace velmorant::server
