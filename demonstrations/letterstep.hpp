// Counting the steps from a letter down to 'a' by recursion.
#pragma once

namespace letterstep {

// Letters are signed char, never plain char, whose sign differs between
// platforms: the byte 0xFF is the letter -1 everywhere.

// The letter of a code: the low 8 bits of the code, read as signed.
constexpr signed char codeToChar(int code) {
    return static_cast<signed char>(code);
}

// The code of a letter: its value, sign extended.
constexpr int charToCode(signed char letter) {
    return letter;
}

// count plus the number of single steps down the codes that take letter to
// 'a'; a letter at or below 'a' takes none. Each step lowers the letter by
// one, so a letter above 'a' reaches it.
constexpr int rec(signed char letter, int count) {
    if (letter <= 'a') {
        return count;
    }
    const int next_count = count + 1;
    const signed char next = codeToChar(charToCode(letter) - 1);
    return rec(next, next_count);
}

}  // namespace letterstep
