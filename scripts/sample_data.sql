-- Sample rows for the demo: every table gets rows from 0 to 9 days old, so
-- about half of them lie before the archive cutoff (five days back), plus a
-- few with NULL times that are never archived.
INSERT INTO orders (orders_no, trade_no, user_id, course_id, pay_money, pay_way, status, create_time,
                    refund_content, orders_type, vip_name_type, course_details_id, course_details_ids,
                    qd_money, sys_user_id, one_money, one_user_id, two_money, two_user_id, pay_time,
                    is_valid, alipay_uid, alipay_pay_count, pay_diamond, diamond)
SELECT CONCAT('NO', seq), CONCAT('T', seq), seq % 500, seq % 40, (seq % 9900) / 100 + 0.5, seq % 3, 1,
       NOW() - INTERVAL (seq % 10) DAY - INTERVAL (seq % 86400) SECOND,
       IF(seq % 7 = 0, NULL, '无退款 it''s fine 🎉'), seq % 2, 0, seq, CONCAT(seq, ',', seq + 1),
       1.25, 7, 0.10, 8, 0.20, 9, NOW() - INTERVAL (seq % 10) DAY, 1, CONCAT('2088', seq), '1',
       0.00, seq % 1000
FROM seq_1_to_3000;
INSERT INTO orders (orders_no, create_time) VALUES ('no-time', NULL);

INSERT INTO pay_details (classify, trade_no, money, user_id, state, create_time, pay_time, type, remark,
                         order_id, product_id, pay_diamond, diamond, third_order_no)
SELECT seq % 4, CONCAT('T', seq), seq / 3, seq % 500, 1,
       NOW(3) - INTERVAL (seq % 10) DAY - INTERVAL (seq % 86400) SECOND, NULL, 1, 'ok',
       CONCAT('NO', seq), 'p1', 0.00, seq % 50, CONCAT('X', seq)
FROM seq_1_to_2500;

INSERT INTO user_money_details (user_id, sys_user_id, by_user_id, title, classify, type, state, money,
                                content, money_type, create_time, source_id, award_count)
SELECT seq % 500, 7, seq % 300, '充值', 1, seq % 2, 1, (seq % 1000) / 10, 'balance movement', 1,
       NOW() - INTERVAL (seq % 10) DAY - INTERVAL (seq % 86400) SECOND, seq, seq % 5
FROM seq_1_to_2200;

INSERT INTO disc_spinning_record (user_id, source_id, img_url, name, type, number, target, target_id,
                                  draw_day, source, create_time)
SELECT seq % 500, seq, 'https://img.example/prize.png', '一等奖', 1, 2.5, 'user', seq,
       CURDATE() - INTERVAL (seq % 10) DAY, 'wheel',
       NOW() - INTERVAL (seq % 10) DAY - INTERVAL (seq % 86400) SECOND
FROM seq_1_to_1500;

INSERT INTO cash_out (create_at, is_out, money, out_at, relation_id, user_id, zhifubao, zhifubao_name,
                      bank_name, province, city, bank_branch, order_number, state, refund, rate,
                      sys_user_id, user_type, withdraw_type, pass, update_time)
SELECT DATE_FORMAT(NOW() - INTERVAL (seq % 10) DAY - INTERVAL (seq % 86400) SECOND, '%Y-%m-%d %H:%i:%s'),
       seq % 2, CONCAT(seq % 300, '.00'), '', CONCAT('M', seq), seq % 500, 'a@b.c', '张三', '', '', '',
       '', CONCAT('CO', seq), seq % 2, '', 0.60, 7, 1, 0, 1 + seq % 3,
       IF(seq % 5 = 0, NULL, NOW() - INTERVAL (seq % 10) DAY)
FROM seq_1_to_1200;
