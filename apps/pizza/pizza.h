// The pizza order application: one URL that serves the order form on GET and
// takes every other request as a submitted order. Every page goes out
// through cgi::WriteLine, one call per line.
#ifndef WEBCRAFT_APPS_PIZZA_PIZZA_H_
#define WEBCRAFT_APPS_PIZZA_PIZZA_H_

#include <string_view>

namespace pizza {

/// The order desk's e-mail address that closes every page. Chosen when the
/// program is built (the CMake cache variable WEBCRAFT_ORDER_DESK_ADDRESS).
inline constexpr std::string_view OrderDeskAddress = WEBCRAFT_ORDER_DESK_ADDRESS;

/// Minutes from now until the promised delivery.
inline constexpr int kDeliveryLeadMinutes = 45;

/// The whole order form page: head, form with the current and promised
/// delivery times, order-desk footer.
void WriteOrderForm();

/// The header block and the start of an HTML page titled `title`, which is
/// written as given.
void WriteOrderPageHead(std::string_view title);

/// The closing lines of every pizza page, with the order desk's address.
void WriteOrderDeskFooter();

/// Reads the customer's fields and toppings from the form and answers with
/// the confirmation or the rejection page. A missing customer field raises
/// cgi::CgiError(kNoSuchField) before anything is written.
void ProcessSubmittedOrder();

/// The page that turns an order down for `reason`, a fixed text of the
/// program written as given.
void WriteOrderRejection(std::string_view reason);

}  // namespace pizza

#endif  // WEBCRAFT_APPS_PIZZA_PIZZA_H_
