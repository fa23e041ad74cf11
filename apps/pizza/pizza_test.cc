// Runs the pizza program on profiles written here. The program under test is
// the real application code linked with a clock that takes the time of day
// from WEBCRAFT_TEST_CLOCK; one case runs the shipped program's system clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "cgi/testing/gateway_fixture.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

// Goes into every expected footer, so it must equal the address the pizza program was built with;
// otherwise each comparison with a whole page fails.
const std::string kAddress = ORDER_DESK_ADDRESS;

Lines Head(const std::string& title) {
  return {"Content-type: text/html", "", "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD>",
          "<BODY>"};
}

Lines Footer() {
  return {"<HR>", "Click below to send mail to our order desk:<BR>",
          "<A HREF=\"mailto:" + kAddress + "\">", "<ADDRESS>&lt;" + kAddress + "&gt;</ADDRESS>",
          "</BODY></HTML>"};
}

Lines Page(const std::string& title, const Lines& body) {
  Lines page = Head(title);
  page.insert(page.end(), body.begin(), body.end());
  // Kept in a variable because begin() and end() must belong to the same vector; two calls of
  // Footer() would give iterators into two different ones.
  Lines footer = Footer();
  page.insert(page.end(), footer.begin(), footer.end());
  return page;
}

Lines OrderForm(const std::string& now, const std::string& promised) {
  return Page("Pizza Order Form",
              {
                  "<FORM METHOD=\"POST\" ACTION=\"/cgi-win/pizza.exe\">",
                  "",
                  "<h3>Brenno's Internet Pizza</h3>",
                  "<h4>Your pizza in 300 nanoseconds or your next order is free!</h4>",
                  "",
                  "<p>It is now " + now + ".</p>",
                  "<p>You will have your pizza by " + promised + ".</p>",
                  "",
                  "<PRE>",
                  "          Name: <INPUT SIZE=30 NAME=\"name\">",
                  "Street address: <INPUT SIZE=30 NAME=\"address\">",
                  "  Phone number: <INPUT SIZE=15 NAME=\"phone\">",
                  "          City: <SELECT NAME=\"city\">",
                  "                <OPTION SELECTED>Pasadena (free delivery)",
                  "                <OPTION>Altadena (free delivery)",
                  "                <OPTION>So. Pasadena ($1.00)",
                  "                <OPTION>Arcadia ($1.00)",
                  "                <OPTION>Monrovia ($2.50)",
                  "                </SELECT> ",
                  "</PRE>",
                  "Which toppings would you like? <BR>",
                  "",
                  "<OL>",
                  "<LI> <INPUT TYPE=\"checkbox\" NAME=\"topping\" VALUE=\"pepperoni\">",
                  "     Pepperoni.",
                  "<LI> <INPUT TYPE=\"checkbox\" NAME=\"topping\" VALUE=\"sausage\"> "
                  "Sausage.",
                  "<LI> <INPUT TYPE=\"checkbox\" NAME=\"topping\" VALUE=\"anchovies\">",
                  "     Anchovies.",
                  "</OL>",
                  "",
                  "To order your pizza, click this button: <INPUT TYPE=\"submit\"",
                  "VALUE=\"Order Pizza\">.",
                  "",
                  "</FORM>",
              });
}

Lines Confirmation(const std::string& name, const std::string& address, const std::string& phone,
                   const std::string& city, const std::string& toppings) {
  return Page("Order Confirmation",
              {
                  "<H1>Order Confirmation</H1>",
                  "Your order has been received, and appears valid. Here it is:",
                  "<PRE>",
                  "          Name: " + name,
                  "Street address: " + address,
                  "  Phone number: " + phone,
                  "          City: " + city,
                  "      Toppings: " + toppings,
                  "</PRE>",
                  "If you have any corrections, please call 555-555-5555 immediately!",
              });
}

const Lines kRejection = Page("Order Rejected", {
                                                    "<H1>Can't process your order</H1><BODY>",
                                                    "We can't process your order because ",
                                                    "you didn't fill in one of the fields",
                                                    ". Please correct your order and re-send it.",
                                                });

// The four fields an order cannot do without. The text ends in a newline so that a test can append
// topping lines directly.
const std::string kCustomer =
    "name=Ada Lovelace\naddress=12 Analytical Row\nphone=555-0100\n"
    "city=Arcadia ($1.00)\n";

std::string OrderProfile(const std::string& method, const std::string& fields,
                         const std::string& moreCgiKeys = "") {
  std::string profile = "[CGI]\nRequest Method=" + method +
                        "\nExecutable Path=/cgi-win/pizza.exe\n"
                        "Server Admin=admin@example.org\n" +
                        moreCgiKeys;
  if (!fields.empty()) profile += "[Form Literal]\n" + fields;
  return profile;
}

// What one run left behind: `bytes` is the response unsplit, for searches across the whole of it,
// and lines() splits it anew on each call.
struct Response {
  int exitStatus = -1;
  std::string bytes;
  Lines lines() const { return cgi::testing::ResponseLines(bytes); }
};

Response RunProgram(const char* program, const std::string& profile) {
  cgi::testing::GatewayFixture gateway;
  cgi::testing::GatewayRun run = gateway.Run(program, gateway.SystemSection() + profile);
  return {run.exit_status, run.output.value_or("<no response file>")};
}

// Sets the variable that the test clock reads, replacing the value of an earlier run. The default
// 9:07 is the source of the "9:07 AM" and "9:52 AM" that other tests expect, and its minute needs
// the leading zero.
Response RunPizza(const std::string& profile, const char* clock = "9:07") {
  setenv("WEBCRAFT_TEST_CLOCK", clock, 1);
  return RunProgram(PIZZA_BINARY, profile);
}

bool IsErrorPage(const Response& response) {
  Lines lines = response.lines();
  // The size is compared first, so an empty response never reaches lines[0].
  return lines.size() == 20 && lines[0] == "HTTP/1.0 500 Internal Error";
}

TEST(PizzaOrderForm, IsTheWholeFormPageOnGet) {
  Response response = RunPizza(OrderProfile("GET", ""));
  EXPECT_EQ(response.exitStatus, 0);
  EXPECT_THAT(response.lines(), ElementsAreArray(OrderForm("9:07 AM", "9:52 AM")));
  EXPECT_EQ(response.lines().size(), 43u);
}

TEST(PizzaOrderForm, ShowsTheTimeNowAndFortyFiveMinutesOn) {
  struct Case {
    const char* clock;
    const char* now;
    const char* promised;
  } cases[] = {
      {"00:05", "12:05 AM", "12:50 AM"}, {"12:00", "12:00 PM", "12:45 PM"},
      {"9:07", "9:07 AM", "9:52 AM"},    {"23:30", "11:30 PM", "12:15 AM"},
      {"11:30", "11:30 AM", "12:15 PM"}, {"13:15", "1:15 PM", "2:00 PM"},
      {"23:59", "11:59 PM", "12:44 AM"},
  };
  for (const Case& c : cases) {
    Lines lines = RunPizza(OrderProfile("GET", ""), c.clock).lines();
    ASSERT_EQ(lines.size(), 43u) << c.clock;
    EXPECT_EQ(lines[9], std::string("<p>It is now ") + c.now + ".</p>") << c.clock;
    EXPECT_EQ(lines[10], std::string("<p>You will have your pizza by ") + c.promised + ".</p>")
        << c.clock;
  }
}

TEST(PizzaOrderForm, IgnoresEverythingOfAGetButItsMethod) {
  std::string profile =
      OrderProfile("GET", kCustomer + "topping=pepperoni\n", "Query String=name=<b>x</b>\n");
  EXPECT_THAT(RunPizza(profile).lines(), ElementsAreArray(OrderForm("9:07 AM", "9:52 AM")));
}

// The shipped program reads the system clock: its two times must be well
// formed and 45 minutes apart, whatever the time of the test run.
TEST(PizzaOrderForm, ShippedProgramShowsTheSystemClock) {
  Lines lines = RunProgram(PIZZA_SHIPPED_BINARY, OrderProfile("GET", "")).lines();
  ASSERT_EQ(lines.size(), 43u);
  std::regex pattern(R"(^<p>.* (1[0-2]|[1-9]):([0-5][0-9]) (AM|PM)\.</p>$)");
  std::smatch now, promised;
  ASSERT_TRUE(std::regex_match(lines[9], now, pattern)) << lines[9];
  ASSERT_TRUE(std::regex_match(lines[10], promised, pattern)) << lines[10];
  auto minutes = [](const std::smatch& m) {
    return (std::stoi(m[1]) % 12 + (m[3] == "PM" ? 12 : 0)) * 60 + std::stoi(m[2]);
  };
  EXPECT_EQ((minutes(now) + 45) % (24 * 60), minutes(promised));
}

TEST(PizzaDispatch, OnlyAnExactGetGetsTheForm) {
  for (const char* method : {"get", "HEAD", "", "Get", "POST"}) {
    Response bare = RunPizza(OrderProfile(method, ""));
    EXPECT_TRUE(IsErrorPage(bare)) << "method \"" << method << "\"";
    EXPECT_NE(bare.exitStatus, 0) << method;
    EXPECT_THAT(RunPizza(OrderProfile(method, kCustomer)).lines(),
                ElementsAreArray(Confirmation("Ada Lovelace", "12 Analytical Row", "555-0100",
                                              "Arcadia ($1.00)", "")))
        << "method \"" << method << "\"";
  }
}

TEST(PizzaOrder, ConfirmsWithTheToppingsInTheirOrder) {
  struct Case {
    const char* fields;
    const char* toppings;
  } cases[] = {
      {"", ""},
      {"topping=sausage\n", "sausage"},
      {"topping=pepperoni\ntopping_1=sausage\ntopping_2=anchovies\n",
       "pepperoni, sausage, anchovies"},
      // The numbering is followed, not the order of the fields.
      {"topping_2=anchovies\ntopping_1=sausage\ntopping=pepperoni\n",
       "pepperoni, sausage, anchovies"},
      {"topping=pepperoni\ntopping_2=anchovies\n", "pepperoni"},
      {"topping_1=sausage\n", ""},
      {"topping=  pepperoni \ntopping_1=\n", "pepperoni, "},
  };
  for (const Case& c : cases) {
    Response response = RunPizza(OrderProfile("POST", kCustomer + c.fields));
    EXPECT_EQ(response.exitStatus, 0);
    EXPECT_THAT(response.lines(),
                ElementsAreArray(Confirmation("Ada Lovelace", "12 Analytical Row", "555-0100",
                                              "Arcadia ($1.00)", c.toppings)))
        << c.fields;
  }
}

// Sent as a browser sends the form, repeated toppings and all: the server's
// naming of repeated fields is what the order reads back.
TEST(PizzaOrder, TakesTheFormAsABrowserSendsIt) {
  setenv("WEBCRAFT_TEST_CLOCK", "9:07", 1);
  cgi::testing::GatewayFixture gateway;
  cgi::testing::TestResponse response =
      gateway.Send(PIZZA_BINARY, {.method = "POST",
                                  .form = {{"name", "Ada Lovelace"},
                                           {"address", "12 Analytical Row"},
                                           {"phone", "555-0100"},
                                           {"city", "Arcadia ($1.00)"},
                                           {"topping", "pepperoni"},
                                           {"topping", "sausage"},
                                           {"topping", "anchovies"}}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.exit_status, 0);
  EXPECT_THAT(cgi::testing::ResponseLines(response.output),
              ElementsAreArray(Confirmation("Ada Lovelace", "12 Analytical Row", "555-0100",
                                            "Arcadia ($1.00)", "pepperoni, sausage, anchovies")));
}

// The form holds at most 100 fields, four of them the customer's: the loop
// must take every topping that fits and end where the list does.
TEST(PizzaOrder, TakesToppingsUpToTheFieldCapacity) {
  std::string fields = kCustomer;
  std::string expected;
  // The toppings t0 to t95 fill the 96 places left beside the customer's four fields. t96 goes
  // into the profile but not into the expected text, since its lookup must fail and end the list.
  for (int n = 0; n <= 96; ++n) {
    std::string name = n == 0 ? "topping" : "topping_" + std::to_string(n);
    fields += name + "=t" + std::to_string(n) + "\n";
    if (n == 96) break;  // the 101st field, beyond the list's room
    expected += (n == 0 ? "t" : ", t") + std::to_string(n);
  }
  Lines lines = RunPizza(OrderProfile("POST", fields)).lines();
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[11], "      Toppings: " + expected);
}

TEST(PizzaOrder, ShowsTheFieldsTrimmed) {
  std::string fields =
      "name=   Ada  \naddress= 12 Row\nphone=555 \ncity=  Monrovia ($2.50)  \n"
      "topping= anchovies \n";
  EXPECT_THAT(
      RunPizza(OrderProfile("POST", fields)).lines(),
      ElementsAreArray(Confirmation("Ada", "12 Row", "555", "Monrovia ($2.50)", "anchovies")));
}

TEST(PizzaOrder, RejectsAnOrderWithAnEmptyOrBlankField) {
  for (const char* field : {"name", "address", "phone", "city"}) {
    for (const char* value : {"", "    "}) {
      // The blank line stands before kCustomer, which holds the same field again with a value. The
      // rejection therefore also depends on the lookup taking the first of two equal names.
      std::string fields = std::string(field) + "=" + value + "\n" + kCustomer;
      Response response = RunPizza(OrderProfile("POST", fields));
      // A rejection is a normal answer with status 0, unlike a missing field, which ends in the
      // error page.
      EXPECT_EQ(response.exitStatus, 0);
      EXPECT_THAT(response.lines(), ElementsAreArray(kRejection))
          << field << " = \"" << value << "\"";
    }
  }
}

TEST(PizzaOrder, MissingCustomerFieldIsAnErrorNotARejection) {
  // All four lookups run before any value is tested for emptiness, so even a missing city, the
  // last one read, wins over a blank name.
  for (const char* missing : {"name", "address", "phone", "city"}) {
    std::string fields;
    for (const char* field : {"name", "address", "phone", "city"}) {
      // The others are blank: a missing field outranks a blank one.
      if (std::string(field) != missing) fields += std::string(field) + "=\n";
    }
    Response response = RunPizza(OrderProfile("POST", fields));
    EXPECT_TRUE(IsErrorPage(response)) << "without " << missing;
  }
}

TEST(PizzaOrder, EchoesTheCustomersTextsEscaped) {
  std::string fields =
      "name=<script>alert(1)</script>\naddress=12 \"Tom & Jerry's\" Row\n"
      "phone=<b>1</b>\ncity=<i>Arcadia</i>\ntopping=<img src=x>\n"
      "topping_1=a&b\n";
  Response response = RunPizza(OrderProfile("POST", fields));
  Lines lines = response.lines();
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[7], "          Name: &lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(lines[8], "Street address: 12 &quot;Tom &amp; Jerry&#39;s&quot; Row");
  EXPECT_EQ(lines[9], "  Phone number: &lt;b&gt;1&lt;/b&gt;");
  EXPECT_EQ(lines[10], "          City: &lt;i&gt;Arcadia&lt;/i&gt;");
  EXPECT_EQ(lines[11], "      Toppings: &lt;img src=x&gt;, a&amp;b");
  EXPECT_THAT(response.bytes, Not(HasSubstr("<script")));
}

}  // namespace
