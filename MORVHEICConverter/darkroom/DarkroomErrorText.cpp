#include "darkroom/DarkroomErrorText.hpp"

#include "platform/LocalizedError.hpp"

namespace morv {

QString darkroomErrorText(const std::exception_ptr& error, const QString& fallback) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const LocalizedError& e) {
        const QString text = e.errorDescription();
        if (!text.isEmpty()) return text;
    } catch (...) {
    }
    return fallback;
}

} // namespace morv
