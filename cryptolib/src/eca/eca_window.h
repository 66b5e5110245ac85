// Signed sliding windows over a non-adjacent digit string, shared by the
// prime-curve and Koblitz multiplications.
#ifndef WRX57_ECA_ECA_WINDOW_H
#define WRX57_ECA_ECA_WINDOW_H

// A pending window: value v, length counter c (1, 2, 4, ...; 0 closed). One
// Step per digit, after the accumulator was doubled (or mapped by tau);
// returns the multiple to add now, or 0. A window closes at its second
// nonzero digit or after Span digit positions, so with non-adjacent digits
// its values stay within the table of odd multiples.
template <int Span>
struct EcaSignedWindow {
    int v = 0;
    int c = 0;

    int Step(int d)
    {
        v *= 2;
        c *= 2;
        if (d == 0) {
            if (c == (1 << (Span - 1)))
                return Close();
            return 0;
        }
        if (c == 0) {
            v = d;
            c = 1;
            return 0;
        }
        v += d;
        return Close();
    }
    int Close()
    {
        const int r = v;
        v = 0;
        c = 0;
        return r;
    }
};

#endif
