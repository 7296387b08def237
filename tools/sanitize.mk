# Compiler settings for `make sanitize`: address and undefined-behaviour
# sanitizers, any report fatal.
CXX = g++ -std=gnu++14 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CXXFLAGS = -g -O1
