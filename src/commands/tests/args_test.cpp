#include "src/commands/args.hpp"

#include <gtest/gtest.h>

namespace zarn::commands {
namespace {

// Reads `json` with `reader` and answers the error text, or "ok".
template <class R>
std::string outcome(ArgResult<R> (*reader)(const Json&), std::string_view json) {
  auto r = reader(Json::parse(json).value());
  return r ? "ok" : display_text(r.error());
}

struct ErrorCase {
  const char* name;
  std::string got;
  const char* want;
};

TEST(ArgumentReaders, ErrorTexts) {
  const ErrorCase cases[] = {
      {"required_missing", outcome(read_profile_settings_arg, R"({"profileName":"p"})"), "missing field `isAutoLogin`"},
      {"not_an_object", outcome(read_start_animation_arg, "true"),
       "invalid type: boolean `true`, expected struct StartAnimation"},
      {"placeholder_number", outcome(read_get_qesk_config_arg, R"({"placeholder":5})"),
       "invalid type: integer `5`, expected unit"},
      {"placeholder_text", outcome(read_clear_user_preferences_input_arg, R"({"placeholder":"x"})"),
       "invalid type: string \"x\", expected unit"},
      {"placeholder_flag", outcome(read_get_user_preferences_input_arg, R"({"placeholder":false})"),
       "invalid type: boolean `false`, expected unit"},
      {"empty_record_one_element", outcome(read_logout_and_clear_data_input_arg, "[1]"),
       "invalid length 1, expected fewer elements in array"},
      {"optional_flag_as_text", outcome(read_launch_portal_input_arg,
                                        R"({"url":"u","profileName":"p","profileIsLocal":true,"useAsDefaultKeldraneProfile":"true"})"),
       "invalid type: string \"true\", expected a boolean"},
      {"launch_without_local", outcome(read_launch_portal_input_arg, R"({"url":"u","profileName":"p"})"),
       "missing field `profileIsLocal`"},
      {"launch_without_url_and_local", outcome(read_launch_portal_input_arg, R"({"profileName":"p"})"),
       "missing field `url`"},
      {"smaller_key_first", outcome(read_launch_portal_input_arg, R"({"url":5,"profileName":6})"),
       "invalid type: integer `6`, expected a string"},
      {"wrong_type_before_missing", outcome(read_application_settings_arg, R"({"enableUpdates":1.5})"),
       "invalid type: floating point `1.5`, expected a boolean"},
      {"locale_null", outcome(read_application_settings_arg,
                              R"({"enableTelemetry":true,"enableUpdates":true,"enableJobdownloadOverwriteFiles":true,"preferredLocale":null})"),
       "invalid type: null, expected a string"},
      {"expiration_null", outcome(read_set_credentials_input_arg, R"({"expiration":null})"),
       "invalid type: null, expected a string"},
      {"positional_too_short", outcome(read_profile_settings_arg, R"(["p"])"),
       "invalid length 1, expected struct ProfileSettings with 3 elements"},
      {"reset_ui_empty_array", outcome(read_reset_ui_arg, "[]"), "invalid length 0, expected struct ResetUI with 1 element"},
      {"positional_too_long", outcome(read_save_binary_file_arg, R"(["a","b","c"])"),
       "invalid length 3, expected fewer elements in array"},
      {"positional_type_before_length", outcome(read_save_binary_file_arg, R"(["a",2,"c"])"),
       "invalid type: integer `2`, expected a string"},
      {"values_as_list", outcome(read_set_user_preferences_input_arg, R"({"values":[]})"),
       "invalid type: sequence, expected a map"},
      {"value_not_text", outcome(read_set_user_preferences_input_arg, R"({"values":{"a":"x","b":{}}})"),
       "invalid type: map, expected a string"},
      {"case_differs", outcome(read_profile_settings_arg, R"({"ProfileName":"p","isAutoLogin":true,"isDefaultKeldraneProfile":true})"),
       "missing field `profileName`"},
      {"negative_integer", outcome(read_download_arg, R"({"url":-3})"), "invalid type: integer `-3`, expected a string"},
      {"escaped_text", outcome(read_reset_ui_arg, R"({"credsExpired":"a\"b\u0001"})"),
       "invalid type: string \"a\\\"b\\u0001\", expected a boolean"},
      {"null_record", outcome(read_open_folder_arg, "null"), "invalid type: null, expected struct OpenFolder"},
      {"text_record", outcome(read_read_download_status_file_arg, R"("p")"),
       "invalid type: string \"p\", expected struct ReadDownloadStatusFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// The reading error carries its parts as values: the key, the length, the description of the
// value found and what was wanted, each without the sentence around it.
TEST(ArgumentReaders, ErrorValues) {
  using Kind = value_reader::Error::Kind;
  auto error_of = [](auto reader, std::string_view json) {
    auto r = reader(Json::parse(json).value());
    return r ? value_reader::Error{} : r.error();
  };
  const struct {
    const char* name;
    value_reader::Error got, want;
  } cases[] = {
      {"missing", error_of(read_profile_settings_arg, R"({"profileName":"p"})"),
       {.kind = Kind::missing_field, .subject = "isAutoLogin"}},
      {"type", error_of(read_download_arg, R"({"url":-3})"),
       {.kind = Kind::invalid_type, .found = "integer `-3`", .expected = "a string"}},
      {"record_type", error_of(read_open_folder_arg, "null"),
       {.kind = Kind::invalid_type, .found = "null", .expected = "struct OpenFolder"}},
      {"short", error_of(read_profile_settings_arg, R"(["p"])"),
       {.kind = Kind::too_few_elements, .expected = "struct ProfileSettings with 3 elements", .length = 1}},
      {"long", error_of(read_save_binary_file_arg, R"(["a","b","c"])"), {.kind = Kind::too_many_elements, .length = 3}},
      {"long_empty_record", error_of(read_logout_and_clear_data_input_arg, "[1]"),
       {.kind = Kind::too_many_elements, .length = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ArgumentReaders, DefaultsUnknownKeysAndPositions) {
  auto credentials = read_set_credentials_input_arg(Json::parse(R"({"extraVars":"x","accessKey":"a","secretKey":"s"})").value());
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->access_key, "a");
  EXPECT_EQ(credentials->secret_key.reveal(), "s");
  EXPECT_TRUE(credentials->session_token.empty());
  EXPECT_EQ(credentials->extra_var, "");  // a nine-letter key is no member

  EXPECT_TRUE(read_logout_and_clear_data_input_arg(Json::parse(R"({"anything":[1,2]})").value()));
  EXPECT_TRUE(read_logout_and_clear_data_input_arg(Json::parse("[]").value()));
  EXPECT_TRUE(read_get_qesk_config_arg(Json::parse(R"({"placeholder":null})").value()));
  auto animation = read_start_animation_arg(Json::parse("{}").value());
  ASSERT_TRUE(animation);
  EXPECT_FALSE(animation->play_start_animation);

  auto settings = read_profile_settings_arg(Json::parse(R"(["p",true,false])").value());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->profile_name, "p");
  EXPECT_TRUE(settings->is_auto_login);
  EXPECT_FALSE(settings->is_default_keldrane_profile);

  auto log = read_save_log_arg(Json::parse(R"(["c"])").value());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->content, "c");
  EXPECT_EQ(log->filename, "");
  auto session = read_set_session_info_input_arg(Json::parse(R"(["s","p"])").value());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->session_id, "s");
  EXPECT_EQ(session->profile_name, "p");

  for (const char* choice : {R"({"url":"u","profileName":"p","profileIsLocal":false})",
                             R"({"url":"u","profileName":"p","profileIsLocal":false,"useAsDefaultKeldraneProfile":null})"}) {
    auto launch = read_launch_portal_input_arg(Json::parse(choice).value());
    ASSERT_TRUE(launch) << choice;
    EXPECT_FALSE(launch->use_as_default_keldrane_profile);
  }
  auto positional = read_launch_portal_input_arg(Json::parse(R"(["u","p",true,false])").value());
  auto named = read_launch_portal_input_arg(
      Json::parse(R"({"url":"u","profileName":"p","useAsDefaultKeldraneProfile":true,"profileIsLocal":false})").value());
  ASSERT_TRUE(positional && named);
  EXPECT_EQ(positional->debug_text(), named->debug_text());
  EXPECT_EQ(named->debug_text(),
            R"(LaunchPortalInput { url: "u", profile_name: "p", use_as_default_keldrane_profile: Some(true), profile_is_local: false })");
  named->profile_is_local = true;
  EXPECT_NE(positional->debug_text(), named->debug_text());

  auto values = read_set_user_preferences_input_arg(Json::parse(R"({"values":{"b":"2","a":"1"}})").value());
  ASSERT_TRUE(values);
  EXPECT_EQ(values->values, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

}  // namespace
}  // namespace zarn::commands
