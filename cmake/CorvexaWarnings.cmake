# Project-wide compiler flags: warnings everywhere, sanitizers on request.
add_compile_options(-Wall -Wextra)
if(CORVEXA_WERROR)
    add_compile_options(-Werror)
endif()
# The sanitizers' instrumentation makes g++ 12 report maybe-uninitialized inside the standard
# library (std::function in std::regex) where nothing is uninitialized; the normal build keeps
# that warning, so sanitized builds may drop it.
if(CORVEXA_SANITIZE OR CORVEXA_TSAN)
    add_compile_options(-Wno-maybe-uninitialized)
endif()
if(CORVEXA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(CORVEXA_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
