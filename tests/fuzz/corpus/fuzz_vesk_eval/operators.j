// Operator results and equality rules, printed as the globals they initialize.
// run: --globals
// out: integer quotient = 3
// out: integer negative_quotient = -3
// out: real real_quotient = 3.500
// out: real int_plus_bool = 2.000
// out: real string_plus_int = 1.000
// out: integer wrapped = -2147483648
// out: integer left_shift = 2
// out: integer right_shift = -4
// out: boolean int_eq_real = true
// out: boolean zero_eq_negative_zero = false
// out: boolean null_eq_false = true
// out: boolean null_eq_zero = false
// out: integer min_div_minus_one = -2147483648
// out: integer product_wraps = 0
// out: integer negate_min = -2147483648
// out: string joined = "ab\c"
// out: real string_plus_null = 0.000
// out: boolean nan_less = false
// out: integer mixed_bits = 6
// out: boolean not_empty_string = true
globals
integer quotient = 7 / 2
integer negative_quotient = -7 / 2
real real_quotient = 7.0 / 2
real int_plus_bool = 1 + true
real string_plus_int = "a" + 1
integer wrapped = 2147483647 + 1
integer left_shift = __lsh(1, 33)
integer right_shift = __rsh(-8, 1)
boolean int_eq_real = 1 == 1.0
boolean zero_eq_negative_zero = 0.0 == -0.0
boolean null_eq_false = null == false
boolean null_eq_zero = null == 0
integer min_div_minus_one = (-2147483647 - 1) / -1
integer product_wraps = 65536 * 65536
integer negate_min = -(-2147483647 - 1)
string joined = "a" + "b\\\\c"
real string_plus_null = "a" + null
boolean nan_less = (0.0 / 0.0) < 1.0
integer mixed_bits = __xor(__band(7, 14), __bor(0, 0))
boolean not_empty_string = not ""
endglobals
