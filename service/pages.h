#pragma once
// The service's HTML pages: self-contained (inline style and SVG, no scripts,
// fonts or requests of their own), readable at phone and desktop widths. Every
// text that came from a client is escaped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result/model.h"
#include "service/leaderboard.h"

namespace quintora::service {

// The most processor models a board shows.
inline constexpr std::size_t kBoardRows = 20;

// GET /: one chart and table per board; `considered` results were read.
std::string leaderboardPage(const std::vector<Board>& boards, std::size_t considered);

// GET /results/ID: the machine context, the summaries and every run.
std::string resultPage(std::int64_t id, const result::Document& doc);

// A short page for a status other than 200.
std::string messagePage(int status, std::string_view message);

}  // namespace quintora::service
