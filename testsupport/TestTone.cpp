// The frequency of a tone, for the tests of the pitch shifter and the
// speed changes of the sound chains.

#include <cmath>
#include <complex>

#include "TestSupport.h"

namespace zemtest {

namespace {

// |Hann-windowed spectrum of x at hz|, the sum of x[i] w[i] e^(-2 pi i hz/rate)
// by a rotating phasor (renormalised now and then).
double Magnitude(const std::vector<double>& x, const std::vector<double>& w, int rate, double hz)
{
    const double step = 2 * M_PI * hz / rate;
    const std::complex<double> turn(std::cos(step), -std::sin(step));
    std::complex<double> phasor(1.0, 0.0), sum(0.0, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        sum += x[i] * w[i] * phasor;
        phasor *= turn;
        if ((i & 1023) == 1023) phasor /= std::abs(phasor);
    }
    return std::abs(sum);
}

}  // namespace

double ToneHz(const std::vector<double>& x, int rate, double guess)
{
    if (x.size() < 16 || rate <= 0 || !(guess > 0)) return 0.0;
    std::vector<double> w(x.size());
    for (size_t i = 0; i < x.size(); ++i) w[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / x.size());
    // A scan in steps of half the window's resolution, then a golden-section
    // search around the best step.
    const double step = 0.5 * rate / static_cast<double>(x.size());
    double best = guess, top = -1.0;
    for (double hz = std::max(step, guess * 0.97); hz <= guess * 1.03; hz += step) {
        const double m = Magnitude(x, w, rate, hz);
        if (m > top) {
            top = m;
            best = hz;
        }
    }
    double a = best - step, b = best + step;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = Magnitude(x, w, rate, c), fd = Magnitude(x, w, rate, d);
    for (int it = 0; it < 40; ++it) {
        if (fc > fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - g * (b - a);
            fc = Magnitude(x, w, rate, c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + g * (b - a);
            fd = Magnitude(x, w, rate, d);
        }
    }
    return (a + b) / 2;
}

double Cents(double hz, double reference) { return hz > 0 && reference > 0 ? 1200.0 * std::log2(hz / reference) : 1e9; }

}  // namespace zemtest
