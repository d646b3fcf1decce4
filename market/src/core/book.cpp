#include "depthdeck/book.hpp"

namespace depthdeck {
L2Book L2Book::make(std::string symbol) {
    L2Book book;
    book.symbol = std::move(symbol);
    return book;
}
}  // namespace depthdeck
