#include "apps/pizza/pizza.h"

#include "cgi/cgi.h"

// The form posts back to this same program, so the method alone tells a
// visitor who wants the form from a customer who sends an order. Only the
// exact "GET" gets the form; anything else is treated as an order, and one
// without the customer's fields ends in the error page.
void cgi::HandleRequest() {
  if (cgi::Request().requestMethod == "GET") {
    pizza::WriteOrderForm();
    return;
  }
  pizza::ProcessSubmittedOrder();
}
