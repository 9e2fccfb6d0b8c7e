// Whether a word reads the same backwards, by recursion on its two ends.
#include <iostream>
#include <string>

// True when text from first to last reads the same both ways: its ends
// match, and so does what lies between them. Each call moves both ends
// inward, so they meet or cross.
bool isPalindrome(const std::string& text, int first, int last) {
    if (first >= last) {
        return true;
    }
    if (text[first] != text[last]) {
        return false;
    }
    return isPalindrome(text, first + 1, last - 1);
}

int main() {
    for (const std::string word : {"level", "lever"}) {
        const bool same = isPalindrome(word, 0, static_cast<int>(word.size()) - 1);
        std::cout << word << (same ? " is" : " is not") << " a palindrome\n";
    }
}
