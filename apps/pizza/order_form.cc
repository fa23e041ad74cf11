#include <string>

#include "apps/pizza/clock.h"
#include "apps/pizza/pizza.h"
#include "apps/pizza/time_text.h"
#include "cgi/cgi.h"

namespace pizza {
namespace {

// Both times come from one reading of the clock, so the promise is always
// exactly the lead time after the time shown, even across a minute's turn.
void WriteDeliveryTimes() {
  WallClockTime now = CurrentLocalTime();
  WallClockTime promised = AddMinutes(now, kDeliveryLeadMinutes);
  cgi::WriteLine("<p>It is now " + FormatTimeText(now) + ".</p>");
  cgi::WriteLine("<p>You will have your pizza by " + FormatTimeText(promised) + ".</p>");
}

void WriteCustomerInputs() {
  cgi::WriteLine("<PRE>");
  cgi::WriteLine("          Name: <INPUT SIZE=30 NAME=\"name\">");
  cgi::WriteLine("Street address: <INPUT SIZE=30 NAME=\"address\">");
  cgi::WriteLine("  Phone number: <INPUT SIZE=15 NAME=\"phone\">");
  cgi::WriteLine("          City: <SELECT NAME=\"city\">");
  cgi::WriteLine("                <OPTION SELECTED>Pasadena (free delivery)");
  cgi::WriteLine("                <OPTION>Altadena (free delivery)");
  cgi::WriteLine("                <OPTION>So. Pasadena ($1.00)");
  cgi::WriteLine("                <OPTION>Arcadia ($1.00)");
  cgi::WriteLine("                <OPTION>Monrovia ($2.50)");
  cgi::WriteLine("                </SELECT> ");
  cgi::WriteLine("</PRE>");
}

void WriteToppingChoices() {
  cgi::WriteLine("Which toppings would you like? <BR>");
  cgi::WriteLine("");
  cgi::WriteLine("<OL>");
  cgi::WriteLine("<LI> <INPUT TYPE=\"checkbox\" NAME=\"topping\" VALUE=\"pepperoni\">");
  cgi::WriteLine("     Pepperoni.");
  cgi::WriteLine(
      "<LI> <INPUT TYPE=\"checkbox\" NAME=\"topping\" VALUE=\"sausage\">"
      " Sausage.");
  cgi::WriteLine("<LI> <INPUT TYPE=\"checkbox\" NAME=\"topping\" VALUE=\"anchovies\">");
  cgi::WriteLine("     Anchovies.");
  cgi::WriteLine("</OL>");
}

}  // namespace

void WriteOrderPageHead(std::string_view title) {
  cgi::WriteLine("Content-type: text/html");
  cgi::WriteLine("");
  cgi::WriteLine("<HTML><HEAD><TITLE>" + std::string(title) + "</TITLE></HEAD>");
  cgi::WriteLine("<BODY>");
}

// The link that the third line opens is left open on purpose: browsers close
// it at the end of the page, and the page has always ended this way.
void WriteOrderDeskFooter() {
  cgi::WriteLine("<HR>");
  cgi::WriteLine("Click below to send mail to our order desk:<BR>");
  cgi::WriteLine("<A HREF=\"mailto:" + std::string(OrderDeskAddress) + "\">");
  cgi::WriteLine("<ADDRESS>&lt;" + std::string(OrderDeskAddress) + "&gt;</ADDRESS>");
  cgi::WriteLine("</BODY></HTML>");
}

void WriteOrderForm() {
  WriteOrderPageHead("Pizza Order Form");
  // The action is fixed rather than taken from the request: the form must
  // post to the program's public URL whatever path the request came by.
  cgi::WriteLine("<FORM METHOD=\"POST\" ACTION=\"/cgi-win/pizza.exe\">");
  cgi::WriteLine("");
  cgi::WriteLine("<h3>Brenno's Internet Pizza</h3>");
  cgi::WriteLine("<h4>Your pizza in 300 nanoseconds or your next order is free!</h4>");
  cgi::WriteLine("");
  WriteDeliveryTimes();
  cgi::WriteLine("");
  WriteCustomerInputs();
  WriteToppingChoices();
  cgi::WriteLine("");
  cgi::WriteLine("To order your pizza, click this button: <INPUT TYPE=\"submit\"");
  cgi::WriteLine("VALUE=\"Order Pizza\">.");
  cgi::WriteLine("");
  cgi::WriteLine("</FORM>");
  WriteOrderDeskFooter();
}

}  // namespace pizza
