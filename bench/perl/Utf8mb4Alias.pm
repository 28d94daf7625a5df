# pt-archiver 3.2.1 names the encoding of its --bulk-insert file after the
# connection charset and cannot open it for utf8mb4, which Perl does not
# know by that name. Loaded through PERL5OPT, this makes the name mean UTF-8.
package Utf8mb4Alias;
use Encode::Alias;
define_alias(utf8mb4 => 'UTF-8');
1;
