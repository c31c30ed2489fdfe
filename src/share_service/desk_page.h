#pragma once
// The support desk's pages: the sign-in form and the list of reports, in
// the report page's dark style.

#include <string>

#include "share_service/report_store.h"

namespace pv::share {

/// The sign-in form; message (plain text) shows above it when not empty.
std::string RenderLogin(const std::string& message);

/// The list of reports with its filter form and paging. csrf goes into the
/// forms of the state-changing actions.
std::string RenderDesk(const ListPage& page, const ListQuery& query, const std::string& csrf);

/// "2026-12-15 14:03:07 UTC".
std::string FormatUtc(int64_t unixSeconds);

}  // namespace pv::share
