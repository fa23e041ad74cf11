#include <optional>
#include <string>

#include "apps/pizza/pizza.h"
#include "cgi/cgi.h"

namespace pizza {
namespace {

struct Order {
  std::string name;
  std::string address;
  std::string phone;
  std::string city;
  std::string toppings;  ///< ticked toppings joined with ", "; may be empty
};

// The server names repeated form fields "topping", "topping_1", "topping_2"
// and so on. The first name that is missing ends the list, so a gap in the
// numbering drops everything after it; an order without toppings is valid.
// Every order reaches that end, so it is asked for without an exception,
// whose first throw costs a run more than the rest of its look-ups.
std::string CollectToppings() {
  std::optional<std::string> topping = cgi::GetFieldIfPresent("topping");
  if (!topping) return "";
  std::string toppings = *std::move(topping);
  for (int counter = 1; (topping = cgi::GetFieldIfPresent("topping_" + std::to_string(counter)));
       ++counter) {
    toppings += ", ";
    toppings += *topping;
  }
  return toppings;
}

void WriteOrderConfirmation(const Order& order) {
  WriteOrderPageHead("Order Confirmation");
  cgi::WriteLine("<H1>Order Confirmation</H1>");
  cgi::WriteLine("Your order has been received, and appears valid. Here it is:");
  cgi::WriteLine("<PRE>");
  // What the customer typed goes back into the page, so it must stay text.
  cgi::WriteLine("          Name: " + cgi::HtmlEscape(order.name));
  cgi::WriteLine("Street address: " + cgi::HtmlEscape(order.address));
  cgi::WriteLine("  Phone number: " + cgi::HtmlEscape(order.phone));
  cgi::WriteLine("          City: " + cgi::HtmlEscape(order.city));
  cgi::WriteLine("      Toppings: " + cgi::HtmlEscape(order.toppings));
  cgi::WriteLine("</PRE>");
  cgi::WriteLine("If you have any corrections, please call 555-555-5555 immediately!");
  WriteOrderDeskFooter();
}

}  // namespace

void ProcessSubmittedOrder() {
  // No handler here: an order without one of these fields is not an order,
  // and the error page says so.
  Order order;
  order.name = cgi::GetField("name");
  order.address = cgi::GetField("address");
  order.phone = cgi::GetField("phone");
  order.city = cgi::GetField("city");
  order.toppings = CollectToppings();
  if (order.name.empty() || order.address.empty() || order.phone.empty() || order.city.empty()) {
    WriteOrderRejection("you didn't fill in one of the fields");
    return;
  }
  WriteOrderConfirmation(order);
}

void WriteOrderRejection(std::string_view reason) {
  WriteOrderPageHead("Order Rejected");
  // The rejection page is fixed byte for byte, the second BODY tag after the
  // heading included; browsers ignore the extra tag.
  cgi::WriteLine("<H1>Can't process your order</H1><BODY>");
  cgi::WriteLine("We can't process your order because ");
  cgi::WriteLine(reason);
  cgi::WriteLine(". Please correct your order and re-send it.");
  WriteOrderDeskFooter();
}

}  // namespace pizza
