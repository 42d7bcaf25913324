#include "cloud_account/account_records.hpp"

#include "core/json/record.hpp"

namespace velmora::cloud_account {

core::Result<CloudAccountResponse> read_cloud_account_text(std::string_view text) {
  return core::decode_json_text<CloudAccountResponse>(text);
}

core::Result<CloudAccountResponse> read_cloud_account_value(const core::Json& value) {
  return core::decode_json<CloudAccountResponse>(value);
}

core::Result<CloudAccountView> require_account_wallet(const CloudAccountResponse& account) {
  if (!account.wallet) return core::fail(std::string(kNoWalletText));
  return CloudAccountView{account.user.email, account.user.display_name, *account.wallet, account.membership,
                          account.referral};
}

core::Json cloud_account_view_json(const CloudAccountView& view) { return core::encode_json(view); }

void write_cloud_account_view(const CloudAccountView& view, std::string& out) {
  core::append_json(out, cloud_account_view_json(view), core::JsonStyle::Compact, core::KeyOrder::AsStored);
}

std::string serialize_cloud_account(const CloudAccountView& view) {
  std::string out;
  write_cloud_account_view(view, out);
  return out;
}

}  // namespace velmora::cloud_account
